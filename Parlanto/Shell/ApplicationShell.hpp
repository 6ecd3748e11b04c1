#pragma once

#include <memory>

#include "Parlanto/AppModel/AppModel.hpp"
#include "Parlanto/Shell/SettingsWindow.hpp"
#include "Parlanto/Shell/StatusMenu.hpp"

namespace parlanto::app {

// Composes the running application: the model, the desktop it drives and the tray menu.
class ApplicationShell {
public:
    ApplicationShell();

    // Shows the tray icon, derives the first idle state and, until onboarding is complete, opens
    // the settings window on the setup steps.
    void launch();
    // Ends the application through Qt's event loop.
    void quit();

    AppModel& model() { return model_; }
    StatusMenu& statusMenu() { return *statusMenu_; }
    SettingsWindow& settingsWindow() { return settingsWindow_; }

private:
    // Stands in for the global shortcut until the desktop's listener is bound.
    struct DetachedHotkey : HotkeyControl {
        void setEnabled(bool) override {}
        void setCancellationEnabled(bool) override {}
        void setShortcut(const core::Shortcut&) override {}
        void setBindings(const core::ShortcutBindings&) override {}
        bool install() override { return false; }
        void reset() override {}
    };

    DetachedHotkey hotkey_;
    AppModel model_{hotkey_};
    SettingsWindow settingsWindow_{model_};
    std::unique_ptr<StatusMenu> statusMenu_;
};

}  // namespace parlanto::app
