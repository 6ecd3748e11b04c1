#pragma once

#include <functional>
#include <memory>

#include <QMenu>
#include <QMenuBar>

#include "Parlanto/AppModel/AppModel.hpp"

namespace parlanto::app {

// The application's menus: the application menu (settings, quit), "Ablage" (close the window) and
// "Bearbeiten" (the editing commands of the focused text field), with Control shortcuts.
class MainMenu {
public:
    // `quit` ends the application.
    MainMenu(AppModel& model, std::function<void()> quit);
    ~MainMenu();

    // Puts the three menus into a window's menu bar.
    void attach(QMenuBar& bar) const;

    QMenu& applicationMenu() { return *applicationMenu_; }
    QMenu& fileMenu() { return *fileMenu_; }
    QMenu& editMenu() { return *editMenu_; }

private:
    std::unique_ptr<QMenu> applicationMenu_;
    std::unique_ptr<QMenu> fileMenu_;
    std::unique_ptr<QMenu> editMenu_;
};

}  // namespace parlanto::app
