/*
 * Opens the settings window on a chosen page. The page is set in settingsNavigation before
 * showSettings brings up the window, and opening and closing both record settingsOpen and check
 * the pill again.
 */
#include "Parlanto/AppModel/AppModel.hpp"

namespace parlanto::app {

void AppModel::openOverview() {
    // Until the setup is complete, the setup page takes the place of the overview.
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

void AppModel::settingsWindowDidClose() {
    settingsOpen = false;
    updatePillVisibility();
}

}  // namespace parlanto::app
