/*
 * Tracks one practice dictation from recording to its outcome, together with the German message
 * and the text to show. `begin` stores the id, and the other calls act only while that id is
 * stored and the phase allows it. Each ending clears the id, so a late or repeated call finds no
 * match and the first outcome stands.
 */
#include "ParlantoCore/PracticeSession/PracticeFeedback.hpp"

#include "platform/Foundation/CharacterSet.hpp"

namespace parlanto::core {

// Accepted in every phase: a new dictation replaces a running one, whose later calls then no
// longer match.
void PracticeFeedback::begin(const platform::foundation::UUID& id) {
    sessionID_ = id;
    phase_ = Phase::recording;
    result_.reset();
    message_.clear();
}

void PracticeFeedback::processing(const platform::foundation::UUID& id) {
    if (matches(id) && phase_ == Phase::recording) phase_ = Phase::processing;
}

bool PracticeFeedback::finish(const platform::foundation::UUID& id, const DictationResult& result) {
    if (!matches(id) || !isActive()) return false;
    if (platform::foundation::trimmingWhitespaceAndNewlines(result.text).empty()) {
        // The id must still be set here, because `fail` checks it again.
        fail(id, "Keine Sprache erkannt. Bitte sprich einen ganzen Satz und versuche es erneut.", std::nullopt);
        return false;
    }
    result_ = result;
    sessionID_.reset();
    if (result.isComplete) {
        phase_ = Phase::recognized;
        message_ = "Dieser Text wurde erkannt. Er wurde nicht in eine andere App eingefügt.";
    } else {
        phase_ = Phase::partial;
        message_ = "Nur ein Teil wurde erkannt. Bitte wiederhole das Probediktat.";
    }
    return result.isComplete;
}

void PracticeFeedback::fail(const platform::foundation::UUID& id, const std::string& message,
                            const std::optional<DictationResult>& partial) {
    if (!matches(id) || !isActive()) return;
    sessionID_.reset();
    result_ = partial;
    // Text rescued from a failed dictation shows as partial, not failed.
    phase_ = partial ? Phase::partial : Phase::failed;
    message_ = message;
}

void PracticeFeedback::cancel(const platform::foundation::UUID& id) {
    if (!matches(id) || !isActive()) return;
    sessionID_.reset();
    result_.reset();
    phase_ = Phase::cancelled;
    message_ = "Probediktat abgebrochen. Es wurde kein Text eingefügt.";
}

}  // namespace parlanto::core
