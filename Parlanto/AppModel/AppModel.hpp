#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "Parlanto/AppModel/HotkeyControl.hpp"
#include "Parlanto/AppModel/PillPresenting.hpp"
#include "Parlanto/AppModel/PillState.hpp"
#include "Parlanto/AppModel/Published.hpp"
#include "Parlanto/AppModel/RecoveryPresenting.hpp"
#include "Parlanto/AppModel/SettingsPresenting.hpp"
#include "Parlanto/HistoryModel/HistoryCaptureContext.hpp"
#include "Parlanto/HistoryModel/HistoryPeriod.hpp"
#include "Parlanto/HistoryModel/HistoryServices.hpp"
#include "Parlanto/SettingsNavigation/SettingsNavigation.hpp"
#include "ParlantoCore/Contracts/DeliveryStatus.hpp"
#include "ParlantoCore/Contracts/DictationResult.hpp"
#include "ParlantoCore/Contracts/ExportDocument.hpp"
#include "ParlantoCore/History/HistoryStore.hpp"
#include "ParlantoCore/Migration/ImportPreview.hpp"
#include "ParlantoCore/PracticeSession/PracticeFeedback.hpp"
#include "ParlantoCore/PracticeSession/PracticeSession.hpp"
#include "platform/Foundation/UUID.hpp"

namespace parlanto::app {

// The whole state of the application, on the main thread. Views bind to its published fields and
// call its operations; it reaches the shortcut, the pill and the recovery panel only through the
// interfaces it is given. Its members are defined by concern: AppModel.cpp (construction and
// observers), AppModelState.cpp (readiness and the idle state), AppModelWindows.cpp (the menu's
// window actions), AppModelSession.cpp (the recording session), HistoryModel/HistoryModel.cpp (the
// history).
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

    // --- History ---
    // The loaded part of the filtered history list, newest first, and the count of all matching.
    Published<std::vector<core::HistoryEntry>> historyEntries;
    Published<std::int64_t> historyTotal{0};
    // The five newest entries outside the trash, whatever the filter.
    Published<std::vector<core::HistoryEntry>> latestHistory;
    Published<core::HistoryStatistics> historyStatistics;
    Published<core::HistoryStatistics> allHistoryStatistics;
    Published<bool> historyLoading{false};
    // The last failed read or history action.
    Published<std::optional<std::string>> historyError;
    // The last failed recording of a dictation.
    Published<std::optional<std::string>> historySaveError;
    Published<std::string> historyQuery;
    Published<HistoryCollection> historyCollection{HistoryCollection::all};
    Published<HistoryPeriod> historyPeriod{HistoryPeriod::all};
    // The entry copied in the last 1.5 s.
    Published<std::optional<platform::foundation::UUID>> historyCopyID;
    // The notice of the last export or reset.
    Published<std::string> historyNotice;
    // The results of this run, newest first; the history reset empties them.
    Published<std::vector<core::DictationResult>> results;
    // A preview neither reads nor writes the history.
    bool previewMode = false;
    // The circumstances of the running dictation, recorded with it when it ends.
    std::optional<HistoryCaptureContext> historyContext;
    // Set by the application before launch; until then the history operations do nothing.
    std::shared_ptr<core::HistoryStore> historyStore;
    HistoryServices* historyServices = nullptr;

    core::HistoryFilter historyFilter() const;
    // Reads the list, the newest entries and both statistics again; a newer call overtakes it.
    // `loadMore` asks for 50 more list entries, `debounce` waits 0.18 s first.
    void refreshHistory(bool loadMore, bool debounce);
    // Stores a finished dictation behind any pending history write, unless history is off.
    void recordHistory(const core::DictationResult& result, const HistoryCaptureContext& context,
                       core::DeliveryStatus delivery);
    // The entry as shown: favourite toggled, moved to the trash or back, text copied.
    void favoriteHistory(const core::HistoryEntry& entry);
    void trashHistory(const core::HistoryEntry& entry);
    void copyHistory(const core::HistoryEntry& entry, bool original);
    void exportHistory();
    // After the user confirms, moves the history file to the trash and starts afresh.
    void resetHistory();

private:
    struct HistoryWrite;
    // Runs `work` on the store off the main thread, then `then` on it with the error `work` threw
    // (or none), unless the model is gone.
    void withHistoryStore(std::function<void(core::HistoryStore&)> work, std::function<void(std::exception_ptr)> then);
    // The same behind every earlier write: writes reach the store in the order they were started.
    void writeHistory(std::function<void(core::HistoryStore&)> work, std::function<void(std::exception_ptr)> then);
    // A favourite or trash mark written: read again, or show the failure.
    void afterHistoryChange(std::exception_ptr error);
    void readHistory(std::stop_token stop, platform::foundation::UUID request, core::HistoryFilter filter,
                     HistoryPeriod period, std::size_t wanted);

    platform::foundation::UUID historyRequestID_;
    std::optional<std::stop_source> historyReadTask_;
    std::shared_ptr<HistoryWrite> historyWriteTask_;
    std::shared_ptr<bool> historyAlive_ = std::make_shared<bool>(true);

public:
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
