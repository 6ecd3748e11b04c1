/*
 * Gives finished dictation text back to the user and decides where a click on the pill leads.
 * Copying a stored result also points the recovery window at it, so the selection, the clipboard
 * and the window agree on one entry. The click follows the current state: an error leads to the
 * practice step or the recovery window, a success to the settings, and in other states nothing
 * happens.
 */
#include "Parlanto/AppModel/AppModel.hpp"

namespace parlanto::app {

void AppModel::copyResult(int index) {
    // A negative index is refused before the cast, which would turn it into a huge unsigned
    // number.
    if (index < 0 || static_cast<std::size_t>(index) >= results->size()) return;
    // A copy, so it stays valid if the list changes during the calls below.
    const auto result = results.get()[static_cast<std::size_t>(index)];
    recoverySelection.set(result.id);
    recoveryTransient.set(true);
    copyRecoveryText(result);
    showRecovery(false, false, result.id, recoveryCanUndo.get(), std::nullopt);
}

void AppModel::copyPracticeResult() {
    if (const auto& result = practiceFeedback->result()) services_.clipboard.writePlainText(result->text);
}

std::string AppModel::pillActionLabel() const {
    if (state.get() == PillState::error && quietDeliveryFeedback_) return status.get() + " Klicken, um den Text zu prüfen.";
    if (state.get() == PillState::error) return "Diktat prüfen";
    return "Korimo Direz öffnen: " + status.get();
}

void AppModel::openFromPill() {
    const auto navigate = [this](SettingsSection section, std::optional<SetupStep> step) {
        settingsNavigation.set(SettingsNavigation{.section = section, .setupStep = step});
        showSettings();
    };
    if (state.get() == PillState::error) {
        if (practiceError_) {
            navigate(SettingsSection::setup, SetupStep::practice);
        } else {
            showRecovery(false, true, std::nullopt, false, recoveryFailureTitle.get());
        }
    } else if (state.get() == PillState::success) {
        // With no setup step open the dictation page is shown; otherwise setup opens at that step.
        const auto step = pendingSetupStep();
        navigate(step ? SettingsSection::setup : SettingsSection::dictation, step);
    }
}

}  // namespace parlanto::app
