#include "Parlanto/AppModel/AppModel.hpp"
#include "Parlanto/AppModel/ErrorText.hpp"
#include "Parlanto/AppModel/NoSpeechDetected.hpp"
#include "ParlantoCore/Contracts/SpeechInputError.hpp"
#include "ParlantoCore/Contracts/VoiceError.hpp"
#include "ParlantoCore/ProcessingPipeline/PartialDictationError.hpp"
#include "platform/Concurrency/CancellationError.hpp"

namespace parlanto::app {

using platform::foundation::UUID;

namespace {

constexpr std::size_t recentResults = 5;
constexpr double feedbackDelay = 1.5;
constexpr const char* failureTitle = "Aufnahme nicht erkannt";

bool isBlank(const std::string& text) {
    return text.find_first_not_of(" \t\n\r\v\f") == std::string::npos;
}

}  // namespace

void AppModel::stop() {
    if (!sessionID) return;
    const auto id = *sessionID;
    if (state.get() != PillState::recording) return;
    auto samples = services_.capture.stop();
    captureReady.set(false);
    if (clock_) clock_->invalidate();
    clock_.reset();
    state.set(PillState::processing);
    updatePillVisibility();
    status.set("Text wird aufbereitet …");
    hotkey_.setEnabled(false);
    // A practice dictation is never cancelled by the global Escape.
    hotkey_.setCancellationEnabled(accessibilityGranted.get() && !practiceSession);
    const auto session = operation;
    const auto appends = appendTask;
    const auto accepted = acceptedSamples;
    const bool practice = practiceSession;
    if (practice) practiceFeedback.modify([&](auto& feedback) { feedback.processing(id); });
    pendingSamples.clear();
    auto task = MainTask::make();
    operation = task;
    // Every chunk the session accepted reaches the pipeline before the tail does.
    auto finish = [this, task, id, samples = std::move(samples), accepted, practice] {
        finishDictation(task, id, samples, accepted, practice);
    };
    // The finish task runs after this returns, like every task: what the user asks for right
    // after the release (the original text) is seen by it.
    later([session, appends, finish] { whenBothFinished(session, appends, finish); });
}

void AppModel::finishDictation(const std::shared_ptr<MainTask>& task, const UUID& id, const std::vector<float>& samples,
                               std::size_t accepted, bool practice) {
    if (sessionID != id || task->isCancelled()) return task->finish();
    const auto running = pipeline;
    if (!running) return task->finish();
    if (samples.empty()) {
        return finishFailed(task, id, practice,
                            std::make_exception_ptr(NoSpeechDetected(
                                "Es wurde kein Audio aufgenommen. Starte die Probe erneut und warte, bis „Ich höre zu“ "
                                "erscheint.")));
    }
    if (samples.size() < accepted) {
        return finishFailed(task, id, practice,
                            std::make_exception_ptr(core::VoiceError::message(
                                "Audioabschnitte konnten nicht sicher zusammengefügt werden.")));
    }
    auto result = std::make_shared<core::DictationResult>();
    inBackground(
        [running, tail = std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(accepted), samples.end()),
         original = originalRequested, result, stop = task->stopToken()] {
            if (!tail.empty()) running->append(tail);
            if (original) running->requestOriginal();
            *result = running->finish(stop);
        },
        [this, task, id, practice, result](std::exception_ptr error) {
            if (error) return finishFailed(task, id, practice, error);
            if (sessionID != id || task->isCancelled()) return task->finish();
            if (isBlank(result->text)) {
                return finishFailed(task, id, practice,
                                    std::make_exception_ptr(NoSpeechDetected(
                                        "Keine Sprache erkannt. Bitte sprich einen ganzen Satz und versuche es erneut.")));
            }
            keepResult(*result);
            deliverResult(task, id, practice, *result);
        });
}

void AppModel::keepResult(const core::DictationResult& result) {
    results.modify([&](auto& list) {
        list.insert(list.begin(), result);
        if (list.size() > recentResults) list.resize(recentResults);
    });
}

void AppModel::deliverResult(const std::shared_ptr<MainTask>& task, const UUID& id, bool practice,
                             const core::DictationResult& result) {
    using core::DeliveryStatus;
    if (practice) {
        if (result.isComplete) document.modify([](auto& value) { value.settings.practiceCompleted = true; });
        return concludeDictation(task, id, practice, result, {});
    }
    if (sleepHeldDelivery_) {
        return concludeDictation(task, id, practice, result,
                                 {DeliveryStatus::notAttempted,
                                  "Der Computer war im Ruhezustand. Dein Diktat wurde nicht eingefügt und bleibt verfügbar.",
                                  false});
    }
    if (conflict()) {
        return concludeDictation(
            task, id, practice, result,
            {DeliveryStatus::notAttempted, "Wispr ist wieder gestartet. Dein Diktat bleibt verfügbar; der Hotkey ist pausiert.",
             false});
    }
    if (!result.isComplete) {
        return concludeDictation(
            task, id, practice, result,
            {DeliveryStatus::notAttempted, "Dieses Ergebnis ist unvollständig und wird nicht automatisch eingefügt.", false});
    }
    deliverInBackground(result.text, focus, task->stopToken(),
                        [this, task, id, practice, result, context = historyContext](const core::DeliveryOutcome& outcome) {
                            // Text that reached the target is recorded even when the user
                            // cancelled while its insertion was checked.
                            if (sessionID != id && outcome.inputWasSubmitted && context) {
                                recordHistory(result, *context, outcome.status);
                            }
                            concludeDictation(task, id, practice, result, outcome);
                        });
}

void AppModel::deliverInBackground(const std::string& text, std::shared_ptr<const FocusTarget> target,
                                   std::stop_token stop, std::function<void(const core::DeliveryOutcome&)> then) {
    auto delivery = MainTask::make();
    deliveryTask_ = delivery;
    auto outcome = std::make_shared<core::DeliveryOutcome>();
    inBackground([&desktop = services_.delivery, text, target = std::move(target), outcome, stop] {
        *outcome = desktop.deliver(text, target, stop);
    },
                 [delivery, outcome, then = std::move(then)](std::exception_ptr) {
                     then(*outcome);
                     delivery->finish();
                 });
}

void AppModel::concludeDictation(const std::shared_ptr<MainTask>& task, const UUID& id, bool practice,
                                 const core::DictationResult& result, const core::DeliveryOutcome& outcome) {
    if (sessionID != id) return task->finish();
    if (!practice && historyContext) recordHistory(result, *historyContext, outcome.status);
    historyContext.reset();
    sessionID.reset();
    focus.reset();
    hotkey_.setCancellationEnabled(false);
    pipeline.reset();
    appendTask.reset();
    acceptedSamples = 0;
    pendingSamples.clear();
    practiceSession = false;
    if (!practice) {
        presentDelivery(outcome, result);
        return task->finish();
    }
    practiceFeedback.modify([&](auto& feedback) { feedback.finish(id, result); });
    practiceError = !result.isComplete;
    state.set(result.isComplete ? PillState::success : PillState::error);
    updatePillVisibility();
    status.set(result.isComplete ? "Probediktat erkannt" : "Probediktat unvollständig");
    if (result.isComplete && canCompleteSetup()) markSetupComplete();
    afterFeedbackDelay([this, resultID = result.id] {
        if (sessionID || state.get() != PillState::success || results->empty() || results->front().id != resultID) return;
        state.set(PillState::paused);
        updatePillVisibility();
        updateHotkey();
    });
    task->finish();
}

void AppModel::finishFailed(const std::shared_ptr<MainTask>& task, const UUID& id, bool practice,
                            const std::exception_ptr& error) {
    const bool current = sessionID == id;
    const bool live = current && !task->isCancelled();
    try {
        std::rethrow_exception(error);
    } catch (const core::PartialDictationError& partial) {
        if (live) {
            keepResult(partial.result());
            if (practice) {
                practiceFeedback.modify([&](auto& feedback) {
                    feedback.fail(id,
                                  "Die Erkennung wurde unterbrochen. Der folgende Teiltext ist unvollständig. " +
                                      std::string(partial.what()),
                                  partial.result());
                });
                practiceError = true;
                cancel();
                state.set(PillState::error);
                updatePillVisibility();
                status.set("Probediktat prüfen");
            } else {
                if (historyContext) recordHistory(partial.result(), *historyContext, core::DeliveryStatus::notAttempted);
                cancel();
                state.set(PillState::error);
                updatePillVisibility();
                status.set("Teiltext anzeigen");
                const auto reason =
                    "Die Erkennung wurde unterbrochen. Dieser Teiltext ist unvollständig und wurde nicht eingefügt. " +
                    std::string(partial.what());
                recoveryReason.set(reason);
                errorMessage.set(reason);
                showRecovery(false, true, std::nullopt, false, std::nullopt);
            }
        }
    } catch (const NoSpeechDetected& noSpeech) {
        if (live) {
            if (practice) {
                fail(noSpeech.what(), failureTitle);
            } else {
                showNoSpeech();
            }
        }
    } catch (const platform::concurrency::CancellationError&) {
        // Whoever cancelled has reset the state already.
    } catch (const core::SpeechInputError& tooShort) {
        if (current) fail(tooShort.what(), "Audio zu kurz");
    } catch (...) {
        if (current) fail(describe(error), failureTitle);
    }
    task->finish();
}

void AppModel::presentDelivery(const core::DeliveryOutcome& outcome, const core::DictationResult& result) {
    const UUID feedbackID;
    deliveryFeedbackID = feedbackID;
    const bool show = outcome.shouldShowRecovery();
    const bool confirmed = outcome.status == core::DeliveryStatus::confirmed;
    quietDeliveryFeedback = !show && !confirmed;
    recoveryReason.set(outcome.reason +
                       (result.usedFallback ? " Die Optimierung war nicht verfügbar; verfügbar ist der Originaltext." : ""));
    recoveryFailureTitle.set(std::nullopt);
    if (show) {
        state.set(PillState::error);
        updatePillVisibility();
        status.set("Text verfügbar");
        showRecovery(result.isComplete, true, std::nullopt, false, std::nullopt);
        return;
    }
    if (recoveryWindow) recoveryWindow->close();
    const auto shownState = confirmed ? PillState::success : PillState::error;
    const std::string shownStatus = !confirmed           ? "Einfügen nicht bestätigt. Text über Letzte Ergebnisse verfügbar."
                                    : result.usedFallback ? "Original eingefügt"
                                                          : "Eingefügt";
    state.set(shownState);
    updatePillVisibility();
    status.set(shownStatus);
    updateHotkey();
    afterFeedbackDelay([this, shownState, shownStatus, feedbackID, resultID = result.id] {
        if (sessionID || state.get() != shownState || status.get() != shownStatus || deliveryFeedbackID != feedbackID ||
            results->empty() || results->front().id != resultID || (recoveryWindow && recoveryWindow->isVisible())) {
            return;
        }
        state.set(PillState::paused);
        updatePillVisibility();
        updateHotkey();
    });
}

void AppModel::showNoSpeech() {
    cancel();
    state.set(PillState::error);
    updatePillVisibility();
    status.set("Keine Sprache erkannt");
    updateHotkey();
    afterFeedbackDelay([this] {
        if (sessionID || state.get() != PillState::error || status.get() != "Keine Sprache erkannt") return;
        state.set(PillState::paused);
        updatePillVisibility();
        updateHotkey();
    });
}

void AppModel::afterFeedbackDelay(std::function<void()> job) {
    idleReturn_ = services_.loop.schedule(feedbackDelay, false, [alive = std::weak_ptr(alive_), job = std::move(job)] {
        if (alive.lock()) job();
    });
}

}  // namespace parlanto::app
