/*
 * Keeps the permission state current and gets the models from download to readiness. The
 * permission refresh polls the system and publishes differences, and it can also stop a recording
 * or complete the setup. A download ends in a model check, and a check that finds everything in
 * place ends in a preparation, which loads speech first and the formatter second. Each of these
 * steps hands out or holds a task that finishes only when the steps after it have finished. A
 * formatter that fails merely to warm up leaves the models usable and is tried again later with
 * growing delays.
 */
#include <algorithm>
#include <mutex>
#include <string>
#include <utility>

#include "Parlanto/AppModel/AppModel.hpp"
#include "Parlanto/AppModel/ErrorText.hpp"
#include "ParlantoCore/LocalFormatter/FormatterWarmUpError.hpp"
#include "ParlantoCore/ModelDownloads/ModelPaths.hpp"
#include "platform/Foundation/ByteCountFormatter.hpp"

namespace parlanto::app {

namespace {

// Also serves as a marker: requestMicrophone compares the shown error with this text, so that a
// granted request clears this message and leaves other errors standing.
constexpr const char* missingMicrophoneText =
    "Kein Mikrofon gefunden: Das Tonsystem (PipeWire, PulseAudio oder ALSA) bietet kein Aufnahmegerät an. "
    "Schließe ein Mikrofon an oder wähle in den Toneinstellungen ein Eingabegerät und tippe dann erneut auf "
    "„Freigeben“.";

// The refresh runs once a second, so a field is set only when its value differs.
template <typename T>
void setIfChanged(Published<T>& field, const T& value) {
    if (field.get() != value) field.set(value);
}

}  // namespace

void AppModel::refreshPermissions() {
    auto& system = services_.system;
    setIfChanged(microphoneGranted, system.microphoneAuthorization() == MicrophoneAuthorization::authorized);
    setIfChanged(accessibilityGranted, system.accessibilityTrusted(false));
    const bool running = system.runningApplications(wisprBundleID) > 0;
    // Seeing the application run proves that it is installed; its stopping proves nothing, so
    // wisprInstalled is not cleared here.
    if (wisprRunning.get() != running) {
        wisprRunning.set(running);
        if (running) wisprInstalled.set(true);
    }
    // Both applications must not record the same shortcut.
    if (conflict() && state.get() == PillState::recording && !session_.isPractice()) stop();
    // Granting the last permission after the practice completes the setup without a click.
    if (!loading && !document->settings.onboardingComplete && canCompleteSetup() && !conflict()) markSetupComplete();
    setIfChanged(loginEnabled,
                 services_.loginItem.status() == platform::servicemanagement::LoginItem::Status::enabled);
    // The state is tested again inside the callback, so the delay notice does not replace the
    // status of anything but a recording.
    session_.checkBacklog([this] {
        if (state.get() == PillState::recording) status.set("Verarbeitung verzögert sich. Audio bleibt erhalten.");
    });
    updateHotkey();
}

void AppModel::requestMicrophone() {
    auto& system = services_.system;
    // Only an undecided permission can be requested; whether it was granted or refused before, the
    // settings pane is opened instead.
    if (system.microphoneAuthorization() != MicrophoneAuthorization::undetermined) {
        system.openSettingsPane(SettingsPane::microphone);
        return;
    }
    // The answer is posted to the loop before it touches the model, and the weak pointer is locked
    // there, since the model may go away while the job waits.
    system.requestMicrophoneAccess([this, &loop = services_.loop, alive = std::weak_ptr(alive_)](bool granted) {
        loop.post([this, alive, granted] {
            if (!alive.lock()) return;
            // On Linux nobody is asked: the answer is whether the sound system offers an input.
            if (!granted) {
                errorMessage.set(missingMicrophoneText);
            } else if (errorMessage.get() == missingMicrophoneText) {
                errorMessage.set(std::nullopt);
            }
            refreshPermissions();
        });
    });
}

void AppModel::requestAccessibility() {
    // The returned value is not used; a later refreshPermissions picks up the grant.
    services_.system.accessibilityTrusted(true);
    services_.system.openSettingsPane(SettingsPane::accessibility);
}

void AppModel::setLogin(bool enabled) {
    auto& item = services_.loginItem;
    try {
        if (enabled) {
            item.registerItem();
        } else {
            item.unregisterItem();
        }
    } catch (const std::exception&) {
        errorMessage.set("Autostart konnte nicht geändert werden: " + describe(std::current_exception()));
    }
    // Read back from the login item instead of taken from the argument, so that the switch shows
    // the real state after a failed change.
    loginEnabled.set(item.status() == platform::servicemanagement::LoginItem::Status::enabled);
}

void AppModel::installModels() {
    // A second request during a download is dropped, which keeps downloadTask pointing at the
    // running one.
    if (downloading.get()) return;
    downloading.set(true);
    errorMessage.set(std::nullopt);
    auto task = MainTask::make();
    downloadTask = task;
    // A download reports every received chunk; the main thread shows the newest report, with at
    // most one job waiting for it.
    struct Report {
        std::mutex lock;
        std::int64_t done = 0;
        std::int64_t total = 0;
        std::string group;
        bool posted = false;
    };
    auto newest = std::make_shared<Report>();
    ModelInstalling::Progress progress = [this, &loop = services_.loop, alive = std::weak_ptr(alive_), newest](
                                             std::int64_t done, std::int64_t total, const std::string& group) {
        {
            std::lock_guard guard(newest->lock);
            newest->done = done;
            newest->total = total;
            newest->group = group;
            // Only the report that finds posted unset queues a job. If 10, 20 and 30 of 100 arrive
            // before the loop runs, one job is queued and it shows 30, a fraction of 0.3.
            if (std::exchange(newest->posted, true)) return;
        }
        loop.post([this, alive, newest] {
            std::unique_lock guard(newest->lock);
            // Cleared under the same lock as the numbers are read, so a report arriving afterwards
            // queues a new job and the last one is not lost.
            newest->posted = false;
            const auto done = newest->done;
            const auto total = newest->total;
            const auto group = newest->group;
            // Released before the fields are published, so that the downloading side does not wait
            // for that work.
            guard.unlock();
            if (!alive.lock()) return;
            // A total of 0 or less would make the division meaningless, so the divisor is at least
            // 1: 0 of 0 gives 0.0.
            const auto whole = total < 2 ? std::int64_t{1} : total;
            downloadFraction.set(static_cast<double>(done) / static_cast<double>(whole));
            const auto count = [](std::int64_t bytes) {
                // Negative counts become 0 before the cast, which would otherwise turn -1 into an
                // enormous unsigned number.
                return platform::foundation::formatGermanFileByteCount(static_cast<std::uint64_t>(std::max<std::int64_t>(bytes, 0)));
            };
            downloadLabel.set(std::string(group == "parakeet" ? "Spracherkennung" : "Textoptimierung") + ": " +
                              count(done) + " von " + count(total));
        });
    };
    inBackground([&downloader = services_.downloader, progress, stop = task->stopToken()] {
        downloader.install(true, progress, stop);
    },
                 [this, task](std::exception_ptr error) {
                     downloading.set(false);
                     if (!error) {
                         // The download task stays open until the check, and the preparation it
                         // may start, have finished.
                         checkModels()->whenFinished([task] { task->finish(); });
                         return;
                     }
                     if (isCancellation(error)) {
                         // The partial files stay; the next download resumes them.
                         downloadLabel.set("Download pausiert. Beim nächsten Start geht es weiter.");
                     } else {
                         errorMessage.set(describe(error));
                     }
                     task->finish();
                 });
}

void AppModel::pauseDownload() {
    // Only asks for the stop. The downloading flag stays set until the install call returns and
    // its completion runs, so a new download cannot start before that.
    if (downloadTask) downloadTask->cancel();
    inBackground([&downloader = services_.downloader] { downloader.cancel(); }, [](std::exception_ptr) {});
}

// Publishes what is installed and goes straight on to the preparation when nothing is missing. The
// returned task then finishes with the preparation, otherwise with the check.
std::shared_ptr<MainTask> AppModel::checkModels() {
    auto task = MainTask::make();
    checkingModels.set(true);
    auto installed = std::make_shared<bool>(false);
    auto missing = std::make_shared<std::vector<std::string>>();
    inBackground(
        [&downloader = services_.downloader, installed, missing] {
            *missing = downloader.missingSpeechFiles();
            *installed = downloader.installed(true);
        },
        [this, task, installed, missing](std::exception_ptr error) {
            checkingModels.set(false);
            // The list is filled before the installed query runs, so it is still published when
            // only that second query fails.
            missingSpeechFiles.set(*missing);
            // A failed check counts as not installed: the setup offers the download.
            downloadInstalled.set(!error && *installed);
            // An incomplete speech model set is not loaded: the models step says what it lacks.
            if (downloadInstalled.get() && missing->empty()) {
                prepareModels()->whenFinished([task] { task->finish(); });
            } else {
                task->finish();
            }
        });
    return task;
}

// Loads the speech model and then the formatter, one after the other. The returned task finishes
// on success, on failure and on quitting alike, so those waiting for it are not left hanging.
std::shared_ptr<MainTask> AppModel::prepareModels() {
    // One preparation at a time: a second request joins the running one.
    if (preparation_ && !preparation_->isFinished()) return preparation_;
    auto task = MainTask::make();
    // Nothing is loaded any more, but the caller still gets a finished task to continue from.
    if (quitting) {
        task->finish();
        return task;
    }
    preparation_ = task;
    formatterRetry_.reset();
    preparing.set(true);
    state.set(PillState::loading);
    status.set("Modelle werden geladen …");
    // Shared by both stages. The preparing flag falls before updateHotkey looks at the state, and
    // the task finishes last, so that waiting code sees the final state.
    auto failed = [this, task](const std::exception_ptr& error, const std::filesystem::path& models) {
        modelsReady.set(false);
        showError(modelsError_, describe(error, models));
        preparing.set(false);
        updateHotkey();
        task->finish();
    };
    inBackground([speech = services_.speech] { speech->prepare({}); },
                 [this, task, failed](std::exception_ptr error) {
                     if (error) return failed(error, core::ModelPaths::speech());
                     // Termination shuts the formatter down, so it is not prepared once quitting
                     // has begun.
                     if (quitting) return task->finish();
                     inBackground([formatter = services_.formatter] { formatter->prepare({}); },
                                  [this, task, failed](std::exception_ptr error) {
                                      // A formatter that loaded but could not warm up is no missing
                                      // model: dictations go in as spoken until it is prepared.
                                      if (error && !isWarmUpFailure(error)) {
                                          return failed(error, core::ModelPaths::formatter());
                                      }
                                      if (!quitting) {
                                          // The error is either empty or a warm-up failure here.
                                          // In both cases the models count as ready;
                                          // formatterPrepared_ alone records the difference.
                                          formatterPrepared_ = !error;
                                          if (error) prepareFormatterLater(formatterRetrySeconds);
                                          causeResolved(modelsError_);
                                          modelsReady.set(true);
                                          state.set(PillState::paused);
                                          preparing.set(false);
                                          updateHotkey();
                                      }
                                      task->finish();
                                  });
                 });
    return task;
}

// The type behind an exception pointer can only be found by throwing it again. The pointer must
// not be null, which both callers test first.
bool AppModel::isWarmUpFailure(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const core::FormatterWarmUpError&) {
        return true;
    } catch (...) {
        return false;
    }
}

// Makes one attempt after the delay and schedules the next itself. Starting from a delay d the
// waits are d, 2d, 4d and so on, until formatterRetryLimitSeconds caps them. Success ends the
// series, and so does an error other than a warm-up failure.
void AppModel::prepareFormatterLater(double delay) {
    formatterRetry_ = services_.loop.schedule(delay, false, [this, alive = std::weak_ptr(alive_), delay] {
        // Quitting is tested here and again after the attempt, because it can begin while the
        // formatter is being prepared.
        if (!alive.lock() || quitting) return;
        inBackground([formatter = services_.formatter] { formatter->prepare({}); },
                     [this, delay](std::exception_ptr error) {
                         if (quitting) return;
                         if (!error) {
                             formatterPrepared_ = true;
                         } else if (isWarmUpFailure(error)) {
                             // A machine that stays too busy is not kept busier by tries in quick succession.
                             prepareFormatterLater(std::min(2 * delay, formatterRetryLimitSeconds));
                         } else {
                             // The file went missing or broke meanwhile: the setup asks for it again.
                             modelsReady.set(false);
                             showError(modelsError_, describe(error, core::ModelPaths::formatter()));
                             updateHotkey();
                         }
                     });
    });
}

}  // namespace parlanto::app
