#include "Parlanto/AppModel/AppModel.hpp"

namespace parlanto::app {

void AppModel::cancel() {
    if (practiceSession && sessionID) {
        const auto id = *sessionID;
        practiceFeedback.modify([&](auto& feedback) { feedback.cancel(id); });
    }
    sessionID.reset();
    hotkey_.setCancellationEnabled(false);
    practiceSession = false;
    hotkey_.reset();
    state.set(PillState::paused);
    updatePillVisibility();
    level.set(0);
    captureReady.set(false);
    updateHotkey();
}

}  // namespace parlanto::app
