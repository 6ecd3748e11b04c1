#include "Parlanto/AppModel/AppModel.hpp"

namespace parlanto::app {

void AppModel::openOverview() {
    settingsNavigation.set(SettingsNavigation{
        .section = document->settings.onboardingComplete ? SettingsSection::overview : SettingsSection::setup});
    showSettings();
}

void AppModel::openHistory() {
    settingsNavigation.set(SettingsNavigation{.section = SettingsSection::history});
    showSettings();
}

void AppModel::openSettings() {
    settingsNavigation.set(SettingsNavigation{.section = SettingsSection::dictation});
    showSettings();
}

void AppModel::showSettings() {
    if (settingsWindow) settingsWindow->show();
    settingsOpen = true;
    updatePillVisibility();
}

void AppModel::windowWillClose(const SettingsPresenting& window) {
    if (&window != settingsWindow) return;
    settingsOpen = false;
    updatePillVisibility();
}

void AppModel::windowWillClose(const RecoveryPresenting& window) {
    if (&window != recoveryWindow) return;
    // An error the panel explained ends with it, unless a new dictation has begun.
    if (!sessionID && state.get() == PillState::error) {
        state.set(PillState::paused);
        errorMessage.set(std::nullopt);
        updateHotkey();
    }
}

}  // namespace parlanto::app
