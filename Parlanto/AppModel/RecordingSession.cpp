/*
 * Takes a dictation from the press to a started pipeline and feeds it the microphone's samples.
 * `start` opens the microphone first; `prepare`, `run` and `open` then settle the context, the key
 * and the pipeline, with blocking calls made off the main thread. Meanwhile `acceptChunk` puts the
 * samples in order and queues them behind the session task. `id_` names the live dictation:
 * callbacks carry the id they were started with and leave the state alone when it no longer
 * matches. `cancel` drops everything a dictation holds, and `fail` goes through it before showing
 * the error.
 */
#include "Parlanto/AppModel/RecordingSession.hpp"

#include <array>
#include <chrono>
#include <mutex>

#include "Parlanto/AppModel/AppModel.hpp"
#include "Parlanto/AppModel/ErrorText.hpp"
#include "ParlantoCore/Contracts/VoiceError.hpp"
#include "platform/Log/OSLog.hpp"
#include "platform/Network/URL.hpp"

namespace parlanto::app {

using platform::foundation::UUID;

namespace {

// All four figures are seconds: the limit of 1200 is 20 minutes, and the warning at 1140 leaves
// the last 60.
constexpr double clockInterval = 0.1;
constexpr double recordingLimit = 1200;
constexpr double limitWarning = 1140;
constexpr double slowBacklog = 30;
constexpr const char* failureTitle = "Aufnahme nicht erkannt";

// The local formatter while it is not warmed up: a dictation does not wait for it, and its text
// goes in as spoken.
struct UnpreparedFormatter : core::TextFormatting {
    void prepare(std::stop_token) override { throw core::VoiceError::message("Lokale Formatierung ist nicht vorbereitet"); }
    std::string format(const std::string&, core::TextStyle, const std::string&, const std::vector<std::string>&,
                       std::stop_token) override {
        throw core::VoiceError::message("Lokale Formatierung ist nicht vorbereitet");
    }
};

}  // namespace

// Hands out the index of each chunk's first sample on the audio thread.
struct RecordingSession::CaptureOffsets {
    std::mutex lock;
    // Samples counted so far: chunks of 480 and 320 samples get the offsets 0 and 480 and leave
    // 800 here.
    std::size_t next = 0;
    // Uptime when the first samples arrived.
    double firstHeard = 0;
};

RecordingSession::RecordingSession(AppModel& model, AppServices& services) : model_(model), services_(services) {}

void RecordingSession::start(bool practice) {
    auto& model = model_;
    // One dictation at a time: a press while `id_` is set changes nothing.
    if (model.quitting || id_) return;
    // An ordinary press that cannot start ends silently; a practice one gets the reason as
    // feedback, with the models named first when the microphone grant is missing too.
    if (model.preparing.get() || !model.modelsReady.get() || !model.microphoneGranted.get()) {
        if (practice) {
            const UUID id;
            const std::string message =
                model.preparing.get() || !model.modelsReady.get()
                    ? "Die Modelle sind noch nicht bereit. Lade sie im Schritt „Modelle“."
                    : "Die Mikrofonfreigabe fehlt. Öffne den Schritt „Freigaben“ und erlaube Korimo Direz den Zugriff.";
            model.practiceFeedback.modify([&](auto& feedback) {
                feedback.begin(id);
                feedback.fail(id, message, std::nullopt);
            });
        }
        return;
    }
    if (!practice && model.conflict()) {
        model.status.set("Wispr zuerst beenden");
        return;
    }
    // Taken before the resets below, so the start figure covers them as well.
    pressedAt_ = services_.uptime.now();
    const UUID id;
    // Set before the microphone starts, because everything it reports is compared with this id.
    id_ = id;
    if (model.recoveryWindow) model.recoveryWindow->close();
    model.quietDeliveryFeedback_ = false;
    sleepHeld_ = false;
    startMissing_ = false;
    practice_ = practice;
    originalRequested_ = false;
    acceptedSamples_ = 0;
    pendingSamples_.clear();
    appendTask_.reset();
    model.practiceError_ = false;
    model.errorMessage.set(std::nullopt);
    practiceStopper_ = core::PracticeSession();
    focus_.reset();
    if (practice) model.practiceFeedback.modify([&](auto& feedback) { feedback.begin(id); });
    model.level.set(0);
    model.elapsed.set(0);
    model.captureReady.set(false);
    model.captureStartupMilliseconds.set(std::nullopt);
    auto task = MainTask::make();
    // Stays unfinished until the pipeline has started or the start has failed. Appends wait for
    // it, so every way out of the steps below has to call `finish`, or they would wait for good.
    operation_ = task;
    // People speak as they press: the microphone runs before anything waits on another program
    // (the focused application, the keyring, the pipeline), and what it hears waits for them.
    if (!listen(task, id, pressedAt_)) return;
    // `acceptChunk` drops samples in any other state, so this is set before control returns to the
    // main loop.
    model.state.set(PillState::recording);
    model.updatePillVisibility();
    services_.hotkey.setCancellationEnabled(!practice && model.accessibilityGranted.get());
    const double date = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    if (practice) {
        model.later([this, task, id, date] { prepare(task, id, date); });
        return;
    }
    // The focused application may take seconds to answer: it is asked off the main thread, at once,
    // so the answer is about the field the dictation was started in.
    auto focused = std::make_shared<std::shared_ptr<const FocusTarget>>();
    // The background job fills the shared slot and the completion empties it afterwards, so the
    // two never touch it at the same time.
    model.inBackground([&delivery = services_.delivery, focused] { *focused = delivery.captureFocus(); },
                       [this, task, id, date, focused](std::exception_ptr error) {
                           if (error) return startFailed(task, id, error);
                           // The dictation may have been cancelled, or another begun, while the
                           // application was answering; the old task still ends, but its answer is
                           // not stored.
                           if (id_ != id || task->isCancelled()) return task->finish();
                           focus_ = std::move(*focused);
                           prepare(task, id, date);
                       });
}

bool RecordingSession::listen(const std::shared_ptr<MainTask>& task, UUID id, double pressedAt) {
    auto offsets = std::make_shared<CaptureOffsets>();
    auto& loop = services_.loop;
    auto& uptime = services_.uptime;
    // The microphone's callbacks and the clock can outlive the model. Each job locks this on the
    // main thread before it uses `this`.
    const std::weak_ptr alive(model_.alive_);
    try {
        services_.capture.start(
            [this, &loop, &uptime, alive, id, offsets, pressedAt](std::vector<float> chunk, float chunkLevel) {
                // An empty chunk would share its index with the next one.
                if (chunk.empty()) return;
                std::size_t offset = 0;
                double firstHeard = 0;
                {
                    std::lock_guard guard(offsets->lock);
                    offset = offsets->next;
                    // Only the first chunk has offset 0, since empty ones are turned away above;
                    // later chunks reuse its time.
                    if (offset == 0) offsets->firstHeard = uptime.now();
                    firstHeard = offsets->firstHeard;
                    offsets->next += chunk.size();
                }
                // The start figure is the same for every chunk: pressed at 10.0 and first heard at
                // 10.25 gives 0.25.
                loop.post([this, alive, id, chunkLevel, offset, chunk = std::move(chunk),
                           startup = firstHeard - pressedAt]() mutable {
                    if (alive.lock()) acceptChunk(id, chunkLevel, offset, std::move(chunk), startup);
                });
            },
            [this, &loop, alive, id](const std::string& message) {
                loop.post([this, alive, id, message] {
                    if (alive.lock()) captureFailed(id, message);
                });
            });
    } catch (...) {
        // Ends the task and clears the dictation, so `start` only has to return.
        startFailed(task, id, std::current_exception());
        return false;
    }
    // The elapsed time and the recording limit count from here, not from the press.
    startedAt_ = uptime.now();
    clock_ = loop.schedule(clockInterval, true, [this, alive, id] {
        if (alive.lock()) tick(id);
    });
    return true;
}

// Fixes the style and the history context for the whole dictation, from the settings as they are
// now. Without a focused application the style is chosen for no bundle ID.
void RecordingSession::prepare(std::shared_ptr<MainTask> task, UUID id, double date) {
    auto& model = model_;
    const auto bundleID = focus_ ? focus_->bundleID() : std::nullopt;
    const auto& settings = model.document->settings;
    const auto style = settings.style(bundleID);
    historyContext_ = HistoryCaptureContext{.date = date,
                                            .style = style,
                                            .bundleID = bundleID,
                                            .appName = focus_ ? focus_->appName() : std::nullopt,
                                            .enabled = settings.historyEnabled.value_or(true)};
    run(std::move(task), id, style, model.document->dictionary);
}

void RecordingSession::run(std::shared_ptr<MainTask> task, UUID id, core::TextStyle style,
                           std::vector<core::DictionaryEntry> dictionary) {
    const auto& settings = model_.document->settings;
    // The style "original" is never formatted, so it never reads the key either.
    if (!settings.cloudEnabled || style == core::TextStyle::original) {
        return open(task, id, style, std::move(dictionary), std::nullopt);
    }
    // A keyring may take long to answer: it is asked off the main thread.
    auto key = std::make_shared<std::optional<std::string>>();
    model_.inBackground([key, read = services_.cloudKey] { *key = read(); },
                        [this, task, id, style, dictionary = std::move(dictionary), key](std::exception_ptr error) mutable {
                            if (error) return startFailed(task, id, error);
                            if (id_ != id || task->isCancelled()) return task->finish();
                            // The keyring answered but holds no key. The dictation fails here
                            // rather than falling back to local formatting.
                            if (!*key) {
                                return startFailed(task, id,
                                                   std::make_exception_ptr(core::VoiceError::message(
                                                       "Cloud-Optimierung benötigt einen API-Schlüssel.")));
                            }
                            open(task, id, style, std::move(dictionary), std::move(*key));
                        });
}

// Picks the formatter, builds the pipeline and starts it. A key, when present, replaces whichever
// local formatter was chosen before it.
void RecordingSession::open(std::shared_ptr<MainTask> task, UUID id, core::TextStyle style,
                            std::vector<core::DictionaryEntry> dictionary, std::optional<std::string> cloudKey) {
    std::shared_ptr<DictationPipeline> created;
    try {
        std::shared_ptr<core::TextFormatting> formatter = services_.formatter;
        if (!model_.formatterPrepared_) formatter = std::make_shared<UnpreparedFormatter>();
        if (cloudKey) {
            const auto& settings = model_.document->settings;
            // Checked before the cloud formatter is made, so an endpoint that does not parse ends
            // the dictation here.
            if (!platform::network::URL::parse(settings.cloudEndpoint)) {
                throw core::VoiceError::message("Cloud-Optimierung benötigt einen API-Schlüssel.");
            }
            formatter = services_.makeCloudFormatter(settings.cloudEndpoint, settings.cloudModel, *cloudKey);
        }
        created = services_.makePipeline(formatter, DictationPipeline::Parameters{});
    } catch (...) {
        return startFailed(task, id, std::current_exception());
    }
    // `cancel` clears `id_`, so this covers a cancelled dictation as well as a newer one.
    if (id_ != id) return task->finish();
    // A release before this point still finishes what was recorded: the finish waits for this task.
    pipeline_ = created;
    // Without a focused field, where the text will go cannot be told: the safe side is the terminal.
    // A practice dictation goes nowhere.
    const auto target = focus_       ? focus_->textTarget()
                        : practice_ ? core::TextTarget::textField
                                    : core::TextTarget::terminal;
    static const platform::log::OSLog log("com.tarvello.Parlanto", "session");
    log.log(platform::log::OSLogType::info, target == core::TextTarget::terminal ? "answers checked as for a terminal"
                                                                         : "answers checked as for a text field");
    // The task finishes only after `start` has returned, which is what lets the waiting appends
    // rely on a started pipeline.
    model_.inBackground(
        [created, id, style, dictionary, target, stop = task->stopToken()] {
            created->start(id, style, dictionary, target, stop);
        },
        [this, task, id, created](std::exception_ptr error) {
            if (error) return startFailed(task, id, error);
            // The dictation ended while the pipeline was starting. The cancel sent at that time
            // may have run before `start` did, so it is sent again now.
            if (id_ != id) model_.inBackground([created] { created->cancel(); }, [](std::exception_ptr) {});
            task->finish();
        });
}

// `fail` comes before `finish`: it clears `id_`, so the appends that `finish` releases end without
// touching a pipeline. An error from a dictation that is no longer live is not shown.
void RecordingSession::startFailed(const std::shared_ptr<MainTask>& task, const UUID& id, const std::exception_ptr& error) {
    if (id_ == id) fail(describe(error), failureTitle);
    task->finish();
}

void RecordingSession::acceptChunk(const UUID& id, float chunkLevel, std::size_t offset, std::vector<float> chunk,
                                   double startupSeconds) {
    auto& model = model_;
    if (id_ != id || model.state.get() != PillState::recording) return;
    // The pill shows the recording once samples flow; the start figure runs from the press to the
    // moment the microphone handed over its first samples.
    if (!model.captureReady.get()) {
        model.captureStartupMilliseconds.set(startupSeconds * 1000);
        model.captureReady.set(true);
    }
    model.level.set(chunkLevel);
    // Keyed by first sample, so a chunk that overtakes another waits. With nothing accepted yet,
    // 320 samples at offset 480 stay here; when the 480 samples at offset 0 arrive, both go on in
    // turn and the count ends at 800.
    pendingSamples_[offset] = std::move(chunk);
    // Only the chunk that continues the stream goes on, then whatever waited behind it; each waits
    // for the session task, which leaves the pipeline started.
    for (auto next = pendingSamples_.find(acceptedSamples_); next != pendingSamples_.end();
         next = pendingSamples_.find(acceptedSamples_)) {
        auto samples = std::move(next->second);
        pendingSamples_.erase(next);
        // Counts samples once they are queued, not once the pipeline has taken them.
        acceptedSamples_ += samples.size();
        auto task = MainTask::make();
        // Waiting for the previous append keeps the samples in order even though each runs as its
        // own background call. Once the session task has ended, only that wait remains.
        whenBothFinished(appendTask_, operation_, [this, task, id, samples = std::move(samples)] {
            // Read when the append's turn comes, not when it is queued, because `pipeline_` is
            // empty until `open` sets it.
            const auto running = pipeline_;
            if (id_ != id || task->isCancelled() || !running) return task->finish();
            model_.inBackground([running, samples] { running->append(samples); },
                                [this, task, id](std::exception_ptr error) {
                                    // Only the live dictation reports the error; the task finishes
                                    // either way, so the next append is released.
                                    if (error && id_ == id) fail(describe(error), failureTitle);
                                    task->finish();
                                });
        });
        // The next chunk waits for this one, so waiting for the newest append means waiting for
        // all of them.
        appendTask_ = task;
    }
}

void RecordingSession::tick(const UUID& id) {
    auto& model = model_;
    // The clock may still fire after the recording has ended; the elapsed time then stays as it
    // was.
    if (id_ != id || model.state.get() != PillState::recording) return;
    model.elapsed.set(services_.uptime.now() - startedAt_);
    // A practice dictation can end by itself, judged from the level and the elapsed time.
    if (practice_ && practiceStopper_.shouldStop(model.level.get(), model.elapsed.get())) {
        stop();
        return;
    }
    // Tested before the warning, since 1200 seconds also satisfies the lower bound.
    if (model.elapsed.get() >= recordingLimit) {
        stop();
    } else if (model.elapsed.get() >= limitWarning) {
        model.status.set("Noch eine Minute bis zum Aufnahmelimit");
    }
}

// A message with either of the two fragments below ends the recording through `stop`; any other
// discards it through `fail`. The choice rests on the German wording, so changing the text where
// the message is made changes the outcome here.
void RecordingSession::captureFailed(const UUID& id, const std::string& message) {
    if (id_ != id) return;
    // What was recorded up to the limit or the device change is finished as usual.
    if (message.find("20 Minuten") != std::string::npos || message.find("Mikrofon wurde geändert") != std::string::npos) {
        stop();
    } else {
        fail(message, failureTitle);
    }
}

void RecordingSession::fail(const std::string& message, const std::string& title) {
    auto& model = model_;
    if (practice_ && id_) {
        // Copied, and the feedback given first, because `cancel` clears both `id_` and
        // `practice_`.
        const auto id = *id_;
        model.practiceFeedback.modify([&](auto& feedback) { feedback.fail(id, message, std::nullopt); });
        model.practiceError_ = true;
        cancel();
        model.state.set(PillState::error);
        model.updatePillVisibility();
        model.status.set("Probediktat prüfen");
        return;
    }
    cancel();
    // Set after `cancel`, which leaves the state at `paused`.
    model.state.set(PillState::error);
    model.updatePillVisibility();
    model.status.set("Aufnahme prüfen");
    model.errorMessage.set(message);
    model.recoveryReason.set(message);
    model.showRecovery(false, false, std::nullopt, true, title);
}

void RecordingSession::cancel() {
    auto& model = model_;
    if (practice_ && id_) {
        const auto id = *id_;
        model.practiceFeedback.modify([&](auto& feedback) { feedback.cancel(id); });
    }
    // Held here because `clear` empties the members, while the tasks and the pipeline still have
    // to be told to stop.
    const std::array tasks{operation_, appendTask_};
    const auto dropped = pipeline_;
    // Comes first, so that jobs already posted by the microphone or the clock find no matching id
    // and do nothing.
    clear();
    services_.hotkey.setCancellationEnabled(false);
    for (const auto& task : tasks) {
        if (task) task->cancel();
    }
    services_.capture.stop();
    if (clock_) clock_->invalidate();
    clock_.reset();
    services_.hotkey.reset();
    // Cancelling may block, so it runs off the main thread; an error from it concerns a dictation
    // already given up and is ignored.
    if (dropped) model.inBackground([dropped] { dropped->cancel(); }, [](std::exception_ptr) {});
    // The state a plain cancel ends in; `fail` replaces it with its own afterwards.
    model.state.set(PillState::paused);
    model.updatePillVisibility();
    model.level.set(0);
    model.captureReady.set(false);
    model.updateHotkey();
}

// Forgets the dictation without stopping anything: the microphone, the clock and the tasks are
// left to the caller. `sleepHeld_` and `startMissing_` keep their values until the next `start`.
void RecordingSession::clear() {
    id_.reset();
    focus_.reset();
    historyContext_.reset();
    pipeline_.reset();
    operation_.reset();
    appendTask_.reset();
    acceptedSamples_ = 0;
    pendingSamples_.clear();
    practice_ = false;
    originalRequested_ = false;
}

void RecordingSession::useOriginal() {
    if (model_.state.get() != PillState::processing || !id_) return;
    // Remembered apart from the pipeline, which may not exist yet when the recording was released
    // early; in that case only this flag holds the request.
    originalRequested_ = true;
    model_.status.set("Originaltext wird abgeschlossen …");
    if (pipeline_) model_.inBackground([running = pipeline_] { running->requestOriginal(); }, [](std::exception_ptr) {});
}

// True when a dictation was under way and is now being finished; false when there was none, or
// only a practice one, which is left as it is.
bool RecordingSession::holdForSleep() {
    const auto state = model_.state.get();
    if (!id_ || practice_ || (state != PillState::recording && state != PillState::processing)) return false;
    // Already set while `stop` runs.
    sleepHeld_ = true;
    stop();
    return true;
}

// Calls `slow` only when more than 30 seconds of audio are waiting: 30 exactly does not count, and
// neither does a backlog that could not be read.
void RecordingSession::checkBacklog(std::function<void()> slow) {
    if (model_.state.get() != PillState::recording || !pipeline_) return;
    // Outlives this call: the background job writes it and the completion reads it.
    auto backlog = std::make_shared<double>(0);
    model_.inBackground([running = pipeline_, backlog] { *backlog = running->backlogSeconds(); },
                        [backlog, slow = std::move(slow)](std::exception_ptr error) {
                            if (!error && *backlog > slowBacklog) slow();
                        });
}

}  // namespace parlanto::app
