#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QMenu>
#include <QSystemTrayIcon>

#include "Parlanto/AppModel/AppModel.hpp"

namespace parlanto::app {

// The tray icon and its menu. Every item calls the model; the menu keeps no state of its own. The
// icon shows when the shortcut is switched off; the way back to Wispr Flow shows only when Wispr
// Flow is installed, the original text only while a dictation is processed.
class StatusMenu {
public:
    // `quit` ends the application.
    StatusMenu(AppModel& model, std::function<void()> quit);

    QMenu& menu() { return *menu_; }
    QSystemTrayIcon& trayIcon() { return *trayIcon_; }

private:
    void showPaused(bool paused);

    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> trayIcon_;
    std::optional<bool> shownPaused_;
};

}  // namespace parlanto::app
