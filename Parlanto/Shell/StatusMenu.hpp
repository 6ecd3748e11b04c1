#pragma once

#include <functional>
#include <memory>

#include <QMenu>
#include <QSystemTrayIcon>

#include "Parlanto/AppModel/AppModel.hpp"

namespace parlanto::app {

// The tray icon and its menu. Every item calls the model; the menu keeps no state of its own.
class StatusMenu {
public:
    // `quit` ends the application.
    StatusMenu(AppModel& model, std::function<void()> quit);

    QMenu& menu() { return *menu_; }
    QSystemTrayIcon& trayIcon() { return *trayIcon_; }

private:
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> trayIcon_;
};

}  // namespace parlanto::app
