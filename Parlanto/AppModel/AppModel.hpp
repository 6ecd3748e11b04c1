#pragma once

#include <optional>
#include <string>

#include "Parlanto/AppModel/HotkeyControl.hpp"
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
// observers), AppModelState.cpp (readiness and the idle state), AppModelWindows.cpp (the menu's
// window actions), AppModelSession.cpp (the recording session).
class AppModel {
public:
    explicit AppModel(HotkeyControl& hotkey);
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
    // The user closed the settings window; it stays for the next opening.
    void settingsWindowDidClose();

    // Recording session.
    // Ends whatever dictation runs and leaves the idle state that applies; safe when none runs.
    void cancel();

private:
    HotkeyControl& hotkey_;
};

}  // namespace parlanto::app
