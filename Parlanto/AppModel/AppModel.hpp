#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Parlanto/AppModel/AppServices.hpp"
#include "Parlanto/AppModel/DictationPipeline.hpp"
#include "Parlanto/AppModel/HotkeyControl.hpp"
#include "Parlanto/AppModel/MainTask.hpp"
#include "Parlanto/AppModel/PillPresenting.hpp"
#include "Parlanto/AppModel/PillState.hpp"
#include "Parlanto/AppModel/Published.hpp"
#include "Parlanto/AppModel/RecoveryPresenting.hpp"
#include "Parlanto/AppModel/SettingsPresenting.hpp"
#include "Parlanto/SettingsNavigation/SettingsNavigation.hpp"
#include "ParlantoCore/Contracts/ExportDocument.hpp"
#include "ParlantoCore/Migration/ImportPreview.hpp"
#include "ParlantoCore/PracticeSession/PracticeFeedback.hpp"
#include "ParlantoCore/PracticeSession/PracticeSession.hpp"
#include "platform/Foundation/UUID.hpp"

namespace parlanto::app {

// The whole state of the application, on the main thread. Views bind to its published fields and
// call its operations; it reaches the shortcut, the pill and the recovery panel only through the
// interfaces it is given. Its members are defined by concern: AppModel.cpp (construction and
// observers), AppModelLaunch.cpp (start-up, system events, termination), AppModelState.cpp
// (readiness and the idle state), AppModelPermissions.cpp (permissions, login item, models),
// AppModelSettingsFile.cpp (saving the settings, file actions), AppModelWindows.cpp (the menu's
// window actions), AppModelSession.cpp (the recording session).
class AppModel {
public:
    explicit AppModel(AppServices services);
    AppModel(const AppModel&) = delete;
    AppModel& operator=(const AppModel&) = delete;

    // Settings and dictionary; every assignment schedules the save and re-derives readiness.
    Published<core::ExportDocument> document;
    // Every assignment updates the pill's visibility.
    Published<PillState> state{PillState::loading};
    Published<std::string> status{"Einrichtung abschließen"};
    Published<float> level{0};
    Published<bool> captureReady{false};
    // Seconds of the current recording.
    Published<double> elapsed{0};
    Published<core::PracticeFeedback> practiceFeedback;
    Published<std::optional<std::string>> errorMessage;
    Published<bool> downloading{false};
    Published<bool> preparing{false};
    Published<bool> modelsReady{false};
    Published<bool> microphoneGranted{false};
    Published<bool> accessibilityGranted{false};
    Published<bool> wisprRunning{false};
    Published<bool> wisprInstalled{false};
    Published<core::ImportPreview> importPreview;
    Published<bool> importPreviewLoaded{false};
    Published<bool> importRefreshing{false};
    Published<bool> importing{false};
    // Successful Wispr Flow imports.
    Published<int> importRevision{0};
    // The Wispr Flow undo file exists.
    Published<bool> canUndoImport{false};
    // The settings window records a shortcut; every assignment re-derives readiness.
    Published<bool> shortcutCapture{false};
    // Only ever replaced by a newer request.
    Published<std::optional<SettingsNavigation>> settingsNavigation;

    // The running dictation; absent when idle.
    std::optional<platform::foundation::UUID> sessionID;
    // The running dictation is the onboarding practice.
    bool practiceSession = false;
    core::PracticeSession practiceStopper;
    PillPresenting* pill = nullptr;
    RecoveryPresenting* recoveryWindow = nullptr;
    SettingsPresenting* settingsWindow = nullptr;
    // The settings window is shown.
    bool settingsOpen = false;
    // Start-up has not finished.
    bool loading = true;
    bool quitting = false;

    // Readiness.
    void updateHotkey();
    void updatePillVisibility();
    bool acceptsDictationGesture() const;
    // Wispr Flow runs and listens to one of this application's shortcuts.
    bool conflict() const;
    bool practiceComplete() const;
    bool canCompleteSetup() const;
    bool canImportWispr() const;
    // The first setup step that still needs the user.
    std::optional<SetupStep> pendingSetupStep() const;
    bool setupStepDone(SetupStep step) const;
    // The recording's length as "mm:ss".
    std::string durationLabel() const;
    void markSetupComplete();
    void togglePause();
    void dismissError();

    // Windows. Each navigation action stores a new request, then shows the settings window.
    void openOverview();
    void openHistory();
    void openSettings();
    void showSettings();

    // Recording session.
    // Ends whatever dictation runs and leaves the idle state that applies; safe when none runs.
    void cancel();

    // --- Start-up, system events and termination ---
    enum class TerminateReply { now, later };
    static constexpr const char* wisprBundleID = "com.electron.wispr-flow";
    // The pipeline of the running dictation.
    std::shared_ptr<DictationPipeline> pipeline;
    // The history write in progress, awaited at termination.
    std::shared_ptr<MainTask> historyWriteTask;
    bool shutdownComplete = false;

    // Wires the shortcut, starts the start-up, the one-second refresh and the system observers;
    // called once.
    void launch();
    // The application was opened again while running.
    bool applicationShouldHandleReopen();
    // Ends sessions and waits for the pending settings save and history write, then shuts the
    // formatter down and calls `reply`; `later` means `reply` follows.
    TerminateReply applicationShouldTerminate(std::function<void()> reply);
    void handleGesture(DictationGesture gesture);
    void hotkeyFailed(const std::string& message);
    void handleSystemEvent(SystemEvent event);

    // --- Permissions, login item and models ---
    Published<double> downloadFraction{0};
    Published<std::string> downloadLabel;
    // Launch at login.
    Published<bool> loginEnabled{false};
    // The start-up asks whether the models are installed; counts as loading.
    Published<bool> checkingModels{false};
    std::shared_ptr<MainTask> downloadTask;

    void refreshPermissions();
    void requestMicrophone();
    void requestAccessibility();
    void setLogin(bool enabled);
    void installModels();
    void pauseDownload();
    // Loads the speech models, then the formatter's. A call while a preparation runs returns
    // that one.
    std::shared_ptr<MainTask> prepareModels();

    // --- Saving the settings and the file actions ---
    Published<std::string> importReceipt;
    Published<bool> importFailed{false};
    // The debounced save.
    std::shared_ptr<MainTask> saveTask;

    void exportSettings();
    void importSettings();
    void importDictionaryCSV();

private:
    // Runs `work` off the main thread, then `then` on it with the error `work` threw (or none),
    // unless the model is gone.
    void inBackground(std::function<void()> work, std::function<void(std::exception_ptr)> then);
    // Runs `job` on the main thread later, unless the model is gone.
    void later(std::function<void()> job);
    void startUp();
    void finishStartUp();
    void scheduleSave();

    AppServices services_;
    HotkeyControl& hotkey_;
    std::shared_ptr<MainTimer> refreshClock_;
    // The debounce of `saveTask`, until it writes.
    std::shared_ptr<MainTimer> saveTimer_;
    std::shared_ptr<MainTask> preparation_;
    // Held by every job the model hands out; the jobs do nothing once it is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace parlanto::app
