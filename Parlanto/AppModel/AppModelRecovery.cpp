#include "Parlanto/AppModel/AppModel.hpp"

namespace parlanto::app {

void AppModel::showRecovery(bool autoCopy, bool activate, std::optional<platform::foundation::UUID> resultID,
                            bool transient, std::optional<std::string> title) {
    recoveryFailureTitle.set(title);
    if (title) {
        recoverySelection.set(std::nullopt);
        recoveryClipboardStatus.set("");
        recoveryCanUndo.set(false);
    } else {
        recoverySelection.set(resultID ? resultID : results->empty() ? std::nullopt : std::optional(results->front().id));
    }
    recoveryTransient.set(transient || autoCopy);
    if (recoveryWindow) recoveryWindow->present(activate && !autoCopy);
    updatePillVisibility();
    updateHotkey();
}

}  // namespace parlanto::app
