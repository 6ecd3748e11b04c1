/*
 * Handles the move from Wispr Flow: previewing its data, importing it, undoing the import and
 * switching between the two applications. Slow work runs through inBackground, and the callbacks
 * update the observable values. Import and undo change the settings file through the store, so
 * reloadDocument then reads it back to replace the outdated document in memory. The flags
 * importRefreshing, importing, loading and switchingWispr keep a second refresh, import or switch
 * from starting beside a running one.
 */
#include "Parlanto/AppModel/AppModel.hpp"
#include "Parlanto/AppModel/ErrorText.hpp"

namespace parlanto::app {

namespace {

constexpr double reloadRetryInterval = 1;

}  // namespace

// Does nothing during a refresh or an import, which sets the preview itself.
void AppModel::refreshImportPreview() {
    if (importRefreshing.get() || importing.get()) return;
    importRefreshing.set(true);
    auto preview = std::make_shared<core::ImportPreview>();
    inBackground([&wispr = services_.wispr, preview] { *preview = wispr.preview(); },
                 [this, preview](std::exception_ptr) {
                     // The error is not looked at: if the work throws, the preview is an empty
                     // default one. It counts as loaded either way, so canImportWispr does not
                     // stay blocked.
                     importPreview.set(*preview);
                     importPreviewLoaded.set(true);
                     importRefreshing.set(false);
                 });
}

void AppModel::importWispr() {
    if (!canImportWispr()) return;
    importing.set(true);
    errorMessage.set(std::nullopt);
    importReceipt.set("");
    importFailed.set(false);
    // Taken before the next line, which finishes a save that was only waiting. A task still
    // unfinished afterwards is a write under way, and the import starts after it.
    const auto pending = saveTask;
    cancelWaitingSave();
    // Edits still waiting for their save are saved first, so the undo keeps them.
    auto run = [this, snapshot = document.get()] {
        // Stays set until the document in memory matches the file again; canImportWispr refuses a
        // new import for that long.
        loading = true;
        auto result = std::make_shared<core::MigrationResult>();
        // Leaves loading as it is. After a failed reload it must stay set until a retry succeeds,
        // while the failure of the import itself clears it separately.
        auto failed = [this](const std::exception_ptr& error) {
            importFailed.set(true);
            importReceipt.set("Der Import konnte nicht vollständig bestätigt werden. Prüfe den gespeicherten Bestand, "
                              "bevor du ihn erneut startest.");
            errorMessage.set(describe(error));
            importing.set(false);
        };
        // Saving and importing share one background job, so a failed save throws before the import
        // begins.
        inBackground(
            [&store = services_.store, snapshot, result] {
                store.save(snapshot);
                *result = store.applyWisprImport();
            },
            [this, result, failed](std::exception_ptr error) {
                if (error) {
                    failed(error);
                    loading = false;
                    return;
                }
                importPreview.set(result->preview);
                importPreviewLoaded.set(true);
                // With a partial preview the import was not carried out, so there is nothing to
                // read back and the user may try again at once.
                if (result->preview.isPartial()) {
                    importFailed.set(true);
                    importReceipt.set("Import nicht ausgeführt. Deine bisherigen Einstellungen bleiben erhalten. Du "
                                      "kannst direkt erneut prüfen und importieren.");
                    loading = false;
                    importing.set(false);
                    return;
                }
                // The import and its undo file are written from here on.
                canUndoImport.set(true);
                reloadDocument(
                    [this, result] {
                        // May run after failed, when a retry of the reload succeeds; the failure
                        // shown until then is withdrawn here.
                        importFailed.set(false);
                        importReceipt.set(result->summary(static_cast<int>(document->dictionary.size())));
                        // Any value above 0 marks the Wispr step as done in setupStepDone.
                        importRevision.set(importRevision.get() + 1);
                        updateHotkey();
                        loading = false;
                        importing.set(false);
                    },
                    failed);
            });
    };
    if (pending && !pending->isFinished()) {
        pending->whenFinished(run);
    } else {
        run();
    }
}

// Restores the state before the last import. A save that is still waiting is dropped, because its
// changes belong to the document being replaced.
void AppModel::undoImport() {
    const auto pending = saveTask;
    cancelWaitingSave();
    // A save already writing would overwrite the restored file: the undo runs after it.
    auto run = [this] {
        inBackground([&store = services_.store] { store.undoWisprImport(); },
                     [this](std::exception_ptr error) {
                         if (error) {
                             errorMessage.set(describe(error));
                             return;
                         }
                         // Set only once the file has been restored; a failed undo leaves the
                         // document in memory valid.
                         loading = true;
                         reloadDocument(
                             [this] {
                                 loading = false;
                                 importFailed.set(false);
                                 importReceipt.set("Der Stand vor dem letzten Wispr-Import wurde wiederhergestellt.");
                                 updateHotkey();
                             },
                             [this](const std::exception_ptr& failure) { errorMessage.set(describe(failure)); });
                     });
    };
    if (pending && !pending->isFinished()) {
        pending->whenFinished(run);
    } else {
        run();
    }
}

// Reads the settings file into the document and calls then once that has worked. failed hears only
// of the first failure, since retries pass nullptr: if two reads fail and the third succeeds,
// failed runs once, and then runs once about two seconds later.
void AppModel::reloadDocument(std::function<void()> then, std::function<void(const std::exception_ptr&)> failed) {
    auto loaded = std::make_shared<core::ExportDocument>();
    inBackground([&store = services_.store, loaded] { *loaded = store.load(); },
                 [this, loaded, then, failed](std::exception_ptr error) {
                     if (error) {
                         // The file holds what was just written; the document in memory does not,
                         // and saving it would undo the write. Saves stay off until a read succeeds.
                         if (failed) failed(error);
                         reloadRetry_ = services_.loop.schedule(
                             reloadRetryInterval, false, [this, alive = std::weak_ptr(alive_), then] {
                                 if (alive.lock()) reloadDocument(then, nullptr);
                             });
                         return;
                     }
                     reloadRetry_.reset();
                     // Set before then is called, because the import's receipt counts the entries
                     // of the new dictionary.
                     document.set(*loaded);
                     then();
                 });
}

void AppModel::switchFromWispr() {
    if (switchingWispr.get()) return;
    switchingWispr.set(true);
    auto outcome = std::make_shared<core::WisprSwitchOutcome>();
    inBackground([&wispr = services_.wispr, outcome] { *outcome = wispr.switchFromWispr(); },
                 [this, outcome](std::exception_ptr) {
                     // The reason is shown for every outcome, while only a completed switch goes
                     // on to lift the pause.
                     switchReceipt.set(outcome->reason);
                     switchingWispr.set(false);
                     refreshPermissions();
                     if (outcome->status != core::WisprSwitchStatus::completed) return;
                     document.modify([](auto& value) { value.settings.paused = false; });
                     if (canCompleteSetup()) markSetupComplete();
                 });
}

// Pauses dictation and cancels the session before Wispr Flow is opened. If it is not installed,
// the pause is all that remains.
void AppModel::returnToWispr() {
    document.modify([](auto& value) { value.settings.paused = true; });
    cancel();
    if (const auto location = services_.system.installedApplication(wisprBundleID)) {
        services_.system.openApplication(*location);
    }
}

// Finishes only when every requirement is met; otherwise it leads to the step still open, or to
// practice when none is named.
void AppModel::completeSetup() {
    if (canCompleteSetup()) {
        markSetupComplete();
        settingsNavigation.set(SettingsNavigation{.section = SettingsSection::overview});
        return;
    }
    settingsNavigation.set(
        SettingsNavigation{.section = SettingsSection::setup, .setupStep = pendingSetupStep().value_or(SetupStep::practice)});
}

}  // namespace parlanto::app
