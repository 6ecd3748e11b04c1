#pragma once

#include <memory>
#include <vector>

#include "Parlanto/AppModel/AppModel.hpp"
#include "Parlanto/Shell/AppHistoryServices.hpp"
#include "Parlanto/Shell/AudioCaptureService.hpp"
#include "Parlanto/Shell/ClipboardRecoveryService.hpp"
#include "Parlanto/Pill/PillWindow.hpp"
#include "Parlanto/Pill/RecoveryWindow.hpp"
#include "Parlanto/Shell/DesktopDelivery.hpp"
#include "Parlanto/Shell/GlobalHotkeyService.hpp"
#include "Parlanto/Shell/LinuxSystemAccess.hpp"
#include "Parlanto/Shell/MainMenu.hpp"
#include "Parlanto/Shell/ModelDownloaderService.hpp"
#include "Parlanto/Shell/QtMainLoop.hpp"
#include "Parlanto/Shell/SettingsStoreService.hpp"
#include "Parlanto/Shell/SettingsWindow.hpp"
#include "Parlanto/Shell/StatusMenu.hpp"
#include "platform/Pasteboard/Qt/QtPasteboard.hpp"

namespace parlanto::app {

// Composes the running application: the services, the model, the desktop it drives, the pill, the
// recovery panel, the menus and the settings window.
class ApplicationShell {
public:
    // `support` holds the settings and the history.
    explicit ApplicationShell(const std::filesystem::path& support);
    // Waits for the background work, which uses the services, before they go.
    ~ApplicationShell();

    // Shows the tray icon and launches the model: its start-up loads the settings and, until
    // onboarding is complete, opens the settings window on the setup steps.
    void launch();
    // Ends the application through Qt's event loop once the model's pending writes are done.
    void quit();

    AppModel& model() { return *model_; }
    StatusMenu& statusMenu() { return *statusMenu_; }
    SettingsWindow& settingsWindow() { return *settingsWindow_; }
    PillWindow& pill() { return *pill_; }
    RecoveryWindow& recoveryWindow() { return *recoveryWindow_; }
    MainMenu& mainMenu() { return *mainMenu_; }

private:
    // The views' operations are the model's.
    struct ModelSession : SessionActions {
        AppModel* model = nullptr;
        std::string pillActionLabel() const override { return model->pillActionLabel(); }
        void stop() override { model->stop(); }
        void useOriginal() override { model->useOriginal(); }
        void openFromPill() override { model->openFromPill(); }
        void startPractice() override { model->start(true); }
        void copyPracticeResult() override { model->copyPracticeResult(); }
        void completeSetup() override { model->completeSetup(); }
        void requestMicrophone() override { model->requestMicrophone(); }
        void requestAccessibility() override { model->requestAccessibility(); }
    };

    // Shows the model's recovery state in the panel.
    void refreshRecovery();
    // The course of every dictation in the log: what the pill shows, when the microphone hears.
    void logSession();

    QtMainLoop loop_;
    GlobalHotkeyService hotkey_{loop_};
    SettingsStoreService store_;
    ModelDownloaderService downloader_;
    AudioCaptureService capture_;
    platform::pasteboard::QtPasteboard pasteboard_;
    DesktopDelivery delivery_{pasteboard_};
    ClipboardRecoveryService clipboard_{pasteboard_};
    WisprFlowService wispr_;
    LinuxSystemAccess system_{[this](bool refresh) { return capture_.inputAvailable(refresh); }};
    platform::servicemanagement::LoginItem loginItem_;
    std::unique_ptr<FilePanels> panels_;
    std::unique_ptr<AppHistoryServices> historyServices_;
    std::unique_ptr<AppModel> model_;
    ModelSession session_;
    std::unique_ptr<PillWindow> pill_;
    std::unique_ptr<RecoveryWindow> recoveryWindow_;
    std::unique_ptr<MainMenu> mainMenu_;
    std::unique_ptr<SettingsWindow> settingsWindow_;
    std::unique_ptr<StatusMenu> statusMenu_;
    // The shell's observers of the model's recovery fields.
    std::vector<Subscription> subscriptions_;
};

}  // namespace parlanto::app
