#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "Parlanto/AppModel/AppServices.hpp"
#include "Parlanto/AppModel/DictationPipeline.hpp"
#include "Parlanto/AppModel/HotkeyControl.hpp"
#include "Parlanto/AppModel/MainTask.hpp"
#include "Parlanto/AppModel/PillPresenting.hpp"
#include "Parlanto/AppModel/PillState.hpp"
#include "Parlanto/AppModel/RecordingSession.hpp"
#include "Parlanto/AppModel/Published.hpp"
#include "Parlanto/AppModel/RecoveryPresenting.hpp"
#include "Parlanto/AppModel/SettingsPresenting.hpp"
#include "Parlanto/HistoryModel/HistoryCaptureContext.hpp"
#include "Parlanto/HistoryModel/HistoryPeriod.hpp"
#include "Parlanto/HistoryModel/HistoryServices.hpp"
#include "Parlanto/SettingsNavigation/SettingsNavigation.hpp"
#include "ParlantoCore/Contracts/DeliveryOutcome.hpp"
#include "ParlantoCore/Contracts/DeliveryStatus.hpp"
#include "ParlantoCore/Contracts/DictationResult.hpp"
#include "ParlantoCore/Contracts/ExportDocument.hpp"
#include "ParlantoCore/FeedbackCountdown/FeedbackCountdown.hpp"
#include "ParlantoCore/History/HistoryStore.hpp"
#include "ParlantoCore/Migration/ImportPreview.hpp"
#include "ParlantoCore/PracticeSession/PracticeFeedback.hpp"
#include "platform/Foundation/UUID.hpp"

namespace parlanto::app {

// The whole state of the application, on the main thread. Views bind to its published fields and
// call its operations; it reaches the shortcut, the pill and the recovery panel only through the
// interfaces it is given. Its members are defined by concern: AppModel.cpp (construction and
// observers), AppModelLaunch.cpp (start-up, system events, termination), AppModelState.cpp
// (readiness and the idle state), AppModelPermissions.cpp (permissions, login item, models),
// AppModelSettingsFile.cpp (saving the settings, file actions), AppModelWindows.cpp (the menu's
// window actions), AppModelSession.cpp (the recording session's gestures, run by
// RecordingSession), AppModelFinish.cpp (the outcome shown), AppModelResults.cpp (recent results and pill actions),
// AppModelRecovery.cpp (the recovery window), AppModelWisprFlow.cpp (import and switch-over),
// HistoryModel/HistoryModel.cpp (the history).
class AppModel {
public:
    explicit AppModel(AppServices services);
    // The application's support folder: settings, history and the Wispr Flow undo file.
    const std::filesystem::path& supportFolder() const { return services_.support; }
    AppModel(const AppModel&) = delete;
    AppModel& operator=(const AppModel&) = delete;

    // Settings and dictionary; every assignment schedules the save and re-derives readiness.
    Published<core::ExportDocument> document;
    // Every assignment updates the pill's visibility.
    Published<PillState> state{PillState::loading};
    Published<std::string> status{"Einrichtung abschließen"};
    Published<float> level{0};
    // Samples of the current recording flow.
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

    // The running dictation or insertion of the newest result; absent when idle.
    const std::optional<platform::foundation::UUID>& sessionID() const { return session_.id(); }
    PillPresenting* pill = nullptr;
    RecoveryPresenting* recoveryWindow = nullptr;
    SettingsPresenting* settingsWindow = nullptr;
    // The settings window is shown.
    bool settingsOpen = false;
    // The desktop shows the tray icon. Without a tray the start-up opens the settings window, and
    // the overview says how to reach the application.
    bool trayAvailable = true;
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
    // Reads again after a change of the history, keeping the rows the list shows.
    void reloadHistory();
    // Starts the read of `wanted` list entries. With `shownTotal`, the total of the list shown under
    // the same filter, the read also takes as many more entries as the total has grown since.
    void startHistoryRead(std::size_t wanted, bool debounce, std::optional<std::int64_t> shownTotal);
    void readHistory(std::stop_token stop, platform::foundation::UUID request, core::HistoryFilter filter,
                     HistoryPeriod period, std::size_t wanted, std::optional<std::int64_t> shownTotal);

    platform::foundation::UUID historyRequestID_;
    std::optional<std::stop_source> historyReadTask_;
    // The filter of the list shown, once a read has published one.
    std::optional<core::HistoryFilter> historyShownFilter_;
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

    // --- Recording session ---
    Published<std::optional<double>> captureStartupMilliseconds;
    // Shown by the recovery window.
    Published<std::string> recoveryReason;
    Published<std::optional<platform::foundation::UUID>> recoverySelection;
    Published<std::string> recoveryClipboardStatus;
    Published<bool> recoveryCanUndo{false};
    Published<bool> recoveryTransient{false};
    Published<std::optional<std::string>> recoveryFailureTitle;

    // Begins a dictation (or the onboarding practice); returns at once.
    void start(bool practice);
    // Ends the recording; the text is prepared, delivered and shown in the background.
    void stop();
    // Ends whatever dictation runs and leaves the idle state that applies; safe when none runs.
    void cancel();
    // Shows an outcome in the pill and, when it is not confirmed, in the recovery window.
    // `startMissing`: the recording began so long after the press that its beginning may be lost.
    void presentDelivery(const core::DeliveryOutcome& outcome, const core::DictationResult& result, bool startMissing);
    // The outcome of the delivery `feedbackID` as its clipboard watch changed it, once no dictation runs.
    void presentWatched(const core::DeliveryOutcome& watched, const core::DictationResult& result,
                        const platform::foundation::UUID& feedbackID, bool startMissing);
    // "Keine Sprache erkannt" for 1.5 s.
    void showNoSpeech();
    void showRecovery(bool autoCopy, bool activate, std::optional<platform::foundation::UUID> resultID, bool transient,
                      std::optional<std::string> failureTitle);

    // --- Result shortcuts and pill actions ---
    // Copies a recent result and shows it in the recovery window.
    void copyResult(int index);
    // Inserts the newest result into the focused field again.
    void pasteLastResult();
    void copyPracticeResult();
    // What a click on the pill does, as its tooltip.
    std::string pillActionLabel() const;
    void openFromPill();
    // Finishes the running dictation with the unformatted text.
    void useOriginal();

    // --- Recovery window ---
    Published<double> recoveryTextHeight{44};
    Published<double> recoveryCountdownRemaining{5};
    Published<bool> recoveryCountdownPaused{false};
    // The result whose text was copied last.
    std::optional<platform::foundation::UUID> recoveryCopiedID;
    std::optional<core::FeedbackCountdown> recoveryCountdown;
    // The pointer rests on the window.
    bool recoveryHovered = false;

    // The result the window shows; none for a failure report.
    std::optional<core::DictationResult> recoveryResult() const;
    bool recoveryHasCopy() const;
    std::string recoveryTitle() const;
    std::string recoveryFooter() const;
    // Reason, footer and a note on the recent results, for the title's tooltip.
    std::string recoveryDetails() const;
    void hoverRecovery(bool hovering);
    void undoRecoveryCopy();
    // The window closed, whoever closed it.
    void recoveryWindowDidClose();
    // The menu's "Letzte Ergebnisse": the window on the newest result, with the keyboard focus.
    void openResults();

    // --- Wispr Flow ---
    Published<std::string> switchReceipt;
    Published<bool> switchingWispr{false};

    // Reads what an import would bring.
    void refreshImportPreview();
    void importWispr();
    void undoImport();
    // Turns Wispr Flow's launch at login off and quits it.
    void switchFromWispr();
    // Pauses this application's shortcut and starts Wispr Flow again.
    void returnToWispr();
    // Finishes the onboarding, or shows the step that still blocks it.
    void completeSetup();


    // --- Start-up, system events and termination ---
    enum class TerminateReply { now, later };
    static constexpr const char* wisprBundleID = "com.electron.wispr-flow";
    // The newest history write, awaited at termination; it ends after every earlier one.
    std::shared_ptr<MainTask> historyWriteTask;
    bool shutdownComplete = false;

    // Wires the shortcut, starts the start-up, the one-second refresh and the system observers;
    // called once.
    void launch();
    // The application was opened again while running.
    bool applicationShouldHandleReopen();
    // Ends sessions and waits for the pending settings save, history write and insertion, then
    // shuts the formatter down and calls `reply`; `later` means `reply` follows.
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
    // Every file of the download is installed.
    Published<bool> downloadInstalled{false};
    // The files of the speech model set missing from its folder, as last checked.
    Published<std::vector<std::string>> missingSpeechFiles;
    std::shared_ptr<MainTask> downloadTask;

    void refreshPermissions();
    void requestMicrophone();
    void requestAccessibility();
    void setLogin(bool enabled);
    void installModels();
    void pauseDownload();
    // Where the user places the speech model set.
    std::filesystem::path speechModelsFolder() const { return services_.downloader.speechFolder(); }
    // Looks at what is installed and, when everything is there, loads the models; finishes when
    // that is done.
    std::shared_ptr<MainTask> checkModels();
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
    friend class RecordingSession;
    friend class RecordingSessionInspector;

    void keepResult(const core::DictationResult& result);
    void copyRecoveryText(const core::DictationResult& result);
    void sizeRecovery();
    void startRecoveryTimer();
    void recoveryTick();
    // Reads the stored document after an import or undo and makes it the model's; until that
    // succeeds, saves stay suspended and the read is tried again every second.
    void reloadDocument(std::function<void()> then, std::function<void(const std::exception_ptr&)> failed);
    // Drops a save still waiting for its delay.
    void cancelWaitingSave();
    // After 1.5 s, or after a warning as long as the recovery window's countdown (long enough to
    // read it), runs `job` unless the model is gone.
    void afterFeedbackDelay(std::function<void()> job, bool warning = false);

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
    // The local formatter is loaded and warmed up. Until it is, dictations go in as spoken, and it
    // is prepared again in the background, first after `formatterRetrySeconds`, then at doubling
    // intervals of at most `formatterRetryLimitSeconds`.
    bool formatterPrepared_ = false;
    std::shared_ptr<MainTimer> formatterRetry_;
    static constexpr double formatterRetrySeconds = 30;
    static constexpr double formatterRetryLimitSeconds = 600;
    static bool isWarmUpFailure(const std::exception_ptr& error);
    void prepareFormatterLater(double delay);
    // The pending return to the idle state after an outcome.
    std::shared_ptr<MainTimer> idleReturn_;
    // The next look at a watch's changed outcome that came while a dictation ran.
    std::shared_ptr<MainTimer> watchedRetry_;
    // The next attempt to read the document back after an import.
    std::shared_ptr<MainTimer> reloadRetry_;
    // The recovery window's countdown.
    std::shared_ptr<MainTimer> recoveryTimer_;
    static constexpr double recoveryCountdownSeconds = 5;
    // The banner's texts of failures whose cause can go away: a model preparation, reading or
    // writing the settings file. When the models load or the file is written, the banner goes.
    std::optional<std::string> modelsError_;
    std::optional<std::string> settingsFileError_;
    void showError(std::optional<std::string>& cause, const std::string& message);
    void causeResolved(std::optional<std::string>& cause);
    // Held by every job the model hands out; the jobs do nothing once it is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // The model's own observers of its fields.
    std::vector<Subscription> subscriptions_;
    // The last practice ended without a complete text.
    bool practiceError_ = false;
    // The last outcome shown in the pill.
    std::optional<platform::foundation::UUID> deliveryFeedbackID_;
    // An unconfirmed insertion, or one with a warning, shown by the pill alone.
    bool quietDeliveryFeedback_ = false;
    RecordingSession session_{*this, services_};
};

}  // namespace parlanto::app
