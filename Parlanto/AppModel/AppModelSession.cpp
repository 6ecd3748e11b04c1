/*
 * Passes the dictation controls on to the session object and pastes the newest stored result
 * again.
 */
#include "Parlanto/AppModel/AppModel.hpp"

namespace parlanto::app {

void AppModel::start(bool practice) { session_.start(practice); }

void AppModel::stop() { session_.stop(); }

void AppModel::cancel() { session_.cancel(); }

void AppModel::useOriginal() { session_.useOriginal(); }

void AppModel::pasteLastResult() {
    // Refused while a session has an id, so the paste cannot mix with a running dictation.
    if (session_.id() || conflict() || results->empty()) return;
    const auto result = results->front();
    // A partial text goes to the recovery window with the reason, where the user decides about it.
    if (!result.isComplete) {
        recoveryReason.set("Dieser Teiltext wird nicht automatisch eingefügt.");
        showRecovery(false, true, std::nullopt, false, std::nullopt);
        return;
    }
    session_.paste(result);
}

}  // namespace parlanto::app
