#include <chrono>
#include <mutex>

#include "Parlanto/AppModel/AppModel.hpp"
#include "Parlanto/AppModel/ErrorText.hpp"
#include "ParlantoCore/Contracts/VoiceError.hpp"
#include "platform/Network/URL.hpp"

namespace parlanto::app {

using platform::foundation::UUID;

namespace {

constexpr double clockInterval = 0.1;
constexpr double recordingLimit = 1200;
constexpr double limitWarning = 1140;
constexpr const char* failureTitle = "Aufnahme nicht erkannt";

}  // namespace

// Hands out the index of each chunk's first sample on the audio thread.
struct AppModel::CaptureOffsets {
    std::mutex lock;
    std::size_t next = 0;
};

void AppModel::start(bool practice) {
    if (quitting || sessionID) return;
    if (preparing.get() || !modelsReady.get() || !microphoneGranted.get()) {
        if (practice) {
            const UUID id;
            const std::string message =
                preparing.get() || !modelsReady.get()
                    ? "Die Modelle sind noch nicht bereit. Lade sie im Schritt „Modelle“."
                    : "Die Mikrofonfreigabe fehlt. Öffne den Schritt „Freigaben“ und erlaube Korimo Direz den Zugriff.";
            practiceFeedback.modify([&](auto& feedback) {
                feedback.begin(id);
                feedback.fail(id, message, std::nullopt);
            });
        }
        return;
    }
    if (!practice && conflict()) {
        status.set("Wispr zuerst beenden");
        return;
    }
    const UUID id;
    sessionID = id;
    if (recoveryWindow) recoveryWindow->close();
    quietDeliveryFeedback = false;
    sleepHeldDelivery_ = false;
    practiceSession = practice;
    originalRequested = false;
    acceptedSamples = 0;
    pendingSamples.clear();
    appendTask.reset();
    practiceError = false;
    errorMessage.set(std::nullopt);
    practiceStopper = core::PracticeSession();
    if (practice) {
        practiceFeedback.modify([&](auto& feedback) { feedback.begin(id); });
        focus.reset();
    } else {
        focus = services_.delivery.captureFocus();
    }
    state.set(PillState::recording);
    updatePillVisibility();
    hotkey_.setCancellationEnabled(!practice && accessibilityGranted.get());
    level.set(0);
    elapsed.set(0);
    captureReady.set(false);
    captureStartupMilliseconds.set(std::nullopt);
    const double t0 = services_.uptime.now();
    const auto bundleID = focus ? focus->bundleID() : std::nullopt;
    const auto style = document->settings.style(bundleID);
    historyContext = HistoryCaptureContext{
        .date = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(),
        .style = style,
        .bundleID = bundleID,
        .appName = focus ? focus->appName() : std::nullopt,
        .enabled = document->settings.historyEnabled.value_or(true)};
    auto task = MainTask::make();
    operation = task;
    later([this, task, id, style, t0, dictionary = document->dictionary] { runSession(task, id, style, t0, dictionary); });
}

void AppModel::runSession(std::shared_ptr<MainTask> task, UUID id, core::TextStyle style, double t0,
                          std::vector<core::DictionaryEntry> dictionary) {
    const auto& settings = document->settings;
    // The style "original" is never formatted, so it never reads the key either.
    if (!settings.cloudEnabled || style == core::TextStyle::original) {
        return openSession(task, id, style, t0, std::move(dictionary), std::nullopt);
    }
    // A keyring may take long to answer: it is asked off the main thread.
    auto key = std::make_shared<std::optional<std::string>>();
    inBackground([key, read = services_.cloudKey] { *key = read(); },
                 [this, task, id, style, t0, dictionary = std::move(dictionary), key](std::exception_ptr error) mutable {
                     if (error) return sessionFailed(task, id, error);
                     if (sessionID != id || task->isCancelled()) return task->finish();
                     if (!*key) {
                         return sessionFailed(task, id,
                                              std::make_exception_ptr(core::VoiceError::message(
                                                  "Cloud-Optimierung benötigt einen API-Schlüssel.")));
                     }
                     openSession(task, id, style, t0, std::move(dictionary), std::move(*key));
                 });
}

void AppModel::openSession(std::shared_ptr<MainTask> task, UUID id, core::TextStyle style, double t0,
                           std::vector<core::DictionaryEntry> dictionary, std::optional<std::string> cloudKey) {
    std::shared_ptr<DictationPipeline> created;
    try {
        std::shared_ptr<core::TextFormatting> formatter = services_.formatter;
        if (cloudKey) {
            const auto& settings = document->settings;
            if (!platform::network::URL::parse(settings.cloudEndpoint)) {
                throw core::VoiceError::message("Cloud-Optimierung benötigt einen API-Schlüssel.");
            }
            formatter = services_.makeCloudFormatter(settings.cloudEndpoint, settings.cloudModel, *cloudKey);
        }
        created = services_.makePipeline(formatter, DictationPipeline::Parameters{});
    } catch (...) {
        return sessionFailed(task, id, std::current_exception());
    }
    pipeline = created;
    if (sessionID != id || state.get() != PillState::recording) return task->finish();

    auto offsets = std::make_shared<CaptureOffsets>();
    auto& loop = services_.loop;
    const std::weak_ptr alive(alive_);
    try {
        services_.capture.start(
            [this, &loop, alive, id, offsets, created](std::vector<float> chunk, float chunkLevel) {
                // An empty chunk would share its index with the next one.
                if (chunk.empty()) return;
                std::size_t offset = 0;
                {
                    std::lock_guard guard(offsets->lock);
                    offset = offsets->next;
                    offsets->next += chunk.size();
                }
                loop.post([this, alive, id, chunkLevel, offset, chunk = std::move(chunk), created]() mutable {
                    if (alive.lock()) acceptChunk(id, chunkLevel, offset, std::move(chunk), created);
                });
            },
            [this, &loop, alive, id](const std::string& message) {
                loop.post([this, alive, id, message] {
                    if (alive.lock()) captureFailed(id, message);
                });
            });
    } catch (...) {
        return sessionFailed(task, id, std::current_exception());
    }
    captureReady.set(true);
    const double now = services_.uptime.now();
    captureStartupMilliseconds.set((now - t0) * 1000);
    startedAt = now;
    clock_ = loop.schedule(clockInterval, true, [this, alive, id] {
        if (alive.lock()) this->tick(id);
    });
    inBackground([created, id, style, dictionary, stop = task->stopToken()] { created->start(id, style, dictionary, stop); },
                 [this, task, id, created](std::exception_ptr error) {
                     if (error) return sessionFailed(task, id, error);
                     if (sessionID != id) inBackground([created] { created->cancel(); }, [](std::exception_ptr) {});
                     task->finish();
                 });
}

void AppModel::sessionFailed(const std::shared_ptr<MainTask>& task, const UUID& id, const std::exception_ptr& error) {
    if (sessionID == id) fail(describe(error), failureTitle);
    task->finish();
}

void AppModel::acceptChunk(const UUID& id, float chunkLevel, std::size_t offset, std::vector<float> chunk,
                           const std::shared_ptr<DictationPipeline>& sessionPipeline) {
    if (sessionID != id || state.get() != PillState::recording) return;
    level.set(chunkLevel);
    pendingSamples[offset] = std::move(chunk);
    // Only the chunk that continues the stream goes on, then whatever waited behind it.
    for (auto next = pendingSamples.find(acceptedSamples); next != pendingSamples.end();
         next = pendingSamples.find(acceptedSamples)) {
        auto samples = std::move(next->second);
        pendingSamples.erase(next);
        acceptedSamples += samples.size();
        auto task = MainTask::make();
        whenBothFinished(appendTask, operation, [this, task, id, sessionPipeline, samples = std::move(samples)] {
            if (sessionID != id || task->isCancelled()) return task->finish();
            inBackground([sessionPipeline, samples] { sessionPipeline->append(samples); },
                         [this, task, id](std::exception_ptr error) {
                             if (error && sessionID == id) fail(describe(error), failureTitle);
                             task->finish();
                         });
        });
        appendTask = task;
    }
}

void AppModel::tick(const UUID& id) {
    if (sessionID != id || state.get() != PillState::recording) return;
    elapsed.set(services_.uptime.now() - startedAt);
    if (practiceSession) {
        if (practiceStopper.shouldStop(level.get(), elapsed.get())) {
            stop();
            return;
        }
    }
    if (elapsed.get() >= recordingLimit) {
        stop();
    } else if (elapsed.get() >= limitWarning) {
        status.set("Noch eine Minute bis zum Aufnahmelimit");
    }
}

void AppModel::captureFailed(const UUID& id, const std::string& message) {
    if (sessionID != id) return;
    // What was recorded up to the limit or the device change is finished as usual.
    if (message.find("20 Minuten") != std::string::npos || message.find("Mikrofon wurde geändert") != std::string::npos) {
        stop();
    } else {
        fail(message, failureTitle);
    }
}

void AppModel::fail(const std::string& message, const std::string& title) {
    if (practiceSession && sessionID) {
        const auto id = *sessionID;
        practiceFeedback.modify([&](auto& feedback) { feedback.fail(id, message, std::nullopt); });
        practiceError = true;
        cancel();
        state.set(PillState::error);
        updatePillVisibility();
        status.set("Probediktat prüfen");
        return;
    }
    cancel();
    state.set(PillState::error);
    updatePillVisibility();
    status.set("Aufnahme prüfen");
    errorMessage.set(message);
    recoveryReason.set(message);
    showRecovery(false, false, std::nullopt, true, title);
}

void AppModel::cancel() {
    if (practiceSession && sessionID) {
        const auto id = *sessionID;
        practiceFeedback.modify([&](auto& feedback) { feedback.cancel(id); });
    }
    sessionID.reset();
    focus.reset();
    historyContext.reset();
    hotkey_.setCancellationEnabled(false);
    for (auto* task : {&operation, &appendTask}) {
        if (*task) (*task)->cancel();
        task->reset();
    }
    acceptedSamples = 0;
    pendingSamples.clear();
    practiceSession = false;
    originalRequested = false;
    services_.capture.stop();
    if (clock_) clock_->invalidate();
    clock_.reset();
    hotkey_.reset();
    if (pipeline) {
        inBackground([dropped = pipeline] { dropped->cancel(); }, [](std::exception_ptr) {});
        pipeline.reset();
    }
    state.set(PillState::paused);
    updatePillVisibility();
    level.set(0);
    captureReady.set(false);
    updateHotkey();
}

}  // namespace parlanto::app
