#pragma once

#include <memory>

#include "Parlanto/AppModel/AppModel.hpp"
#include "Parlanto/Shell/MainMenu.hpp"
#include "Parlanto/Pill/PillWindow.hpp"
#include "Parlanto/Shell/SettingsWindow.hpp"
#include "Parlanto/Shell/StatusMenu.hpp"

namespace parlanto::app {

// Composes the running application: the model, the desktop it drives, the pill, the menus and the
// settings window.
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
    PillWindow& pill() { return pill_; }
    MainMenu& mainMenu() { return mainMenu_; }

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

    // Stands in for the dictation's operations until the recording session is bound.
    struct UnboundSession : SessionActions {
        std::string pillActionLabel() const override { return {}; }
        void stop() override {}
        void useOriginal() override {}
        void openFromPill() override {}
        void startPractice() override {}
        void copyPracticeResult() override {}
        void completeSetup() override {}
        void requestMicrophone() override {}
        void requestAccessibility() override {}
    };

    DetachedHotkey hotkey_;
    AppModel model_{hotkey_};
    UnboundSession session_;
    PillWindow pill_{model_, session_};
    MainMenu mainMenu_{model_, [this] { quit(); }};
    SettingsWindow settingsWindow_{model_, session_, mainMenu_};
    std::unique_ptr<StatusMenu> statusMenu_;
};

}  // namespace parlanto::app
