#include "Parlanto/Shell/ApplicationShell.hpp"

#include <QCoreApplication>

namespace parlanto::app {

ApplicationShell::ApplicationShell() : statusMenu_(std::make_unique<StatusMenu>(model_, [this] { quit(); })) {
    model_.settingsWindow = &settingsWindow_;
    model_.pill = &pill_;
}

void ApplicationShell::launch() {
    statusMenu_->trayIcon().show();
    model_.loading = false;
    model_.updateHotkey();
    if (!model_.document->settings.onboardingComplete) model_.openOverview();
}

void ApplicationShell::quit() {
    model_.quitting = true;
    model_.updateHotkey();
    model_.updatePillVisibility();
    QCoreApplication::quit();
}

}  // namespace parlanto::app
