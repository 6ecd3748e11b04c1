/*
 * Carries a dictation from the end of its recording to its outcome. stop() takes the whole
 * recording, finish() gives the pipeline the part it has not had yet, deliver() decides whether
 * the text may be inserted, and conclude() or finishFailed() ends the session and shows what came
 * of it. Slow steps go through inBackground, whose second function continues on the main thread.
 * The session may have changed by then, so continuations compare their captured id with id_ before
 * touching its state. paste() joins at the insertion step with a result that already exists.
 */
#include "Parlanto/AppModel/AppModel.hpp"
#include "Parlanto/AppModel/ErrorText.hpp"
#include "Parlanto/AppModel/NoSpeechDetected.hpp"
#include "Parlanto/AppModel/RecordingSession.hpp"
#include "ParlantoCore/AudioCapture/AudioCaptureBuffer.hpp"
#include "ParlantoCore/Contracts/SpeechInputError.hpp"
#include "ParlantoCore/Contracts/VoiceError.hpp"
#include "ParlantoCore/Dictionary/DictionaryMatcher.hpp"
#include "ParlantoCore/LocalFormatter/LocalFormatter.hpp"
#include "ParlantoCore/ProcessingPipeline/PartialDictationError.hpp"
#include "ParlantoCore/ProcessingPipeline/SpeechEnergy.hpp"
#include "platform/Concurrency/CancellationError.hpp"
#include "platform/Log/OSLog.hpp"

namespace parlanto::app {

using platform::foundation::UUID;

namespace {

constexpr const char* failureTitle = "Aufnahme nicht erkannt";
// More than the time a sound server takes to start on a normal day, well below a spoken word.
constexpr double missingStartSeconds = 0.5;

// Whether the recording's first 0.3 s hold speech: at least 0.1 s of them in frames as loud as the
// pipeline takes for speech. A microphone that starts late into speech has cut off its beginning;
// one that starts into silence has lost nothing.
bool beginsWithSpeech(const std::vector<float>& samples) {
    // Counted in whole frames, which need not be adjacent: 12 loud ones among the first 30 give
    // true, 9 give false. A remainder shorter than a frame is not examined, so a recording of
    // fewer than 10 whole frames, an empty one included, gives false.
    constexpr std::size_t frames = 30;
    constexpr std::size_t spokenFrames = 10;
    constexpr std::size_t frame = core::SpeechEnergy::frameSamples;
    std::size_t spoken = 0;
    for (std::size_t start = 0; start < frames * frame && start + frame <= samples.size(); start += frame) {
        if (core::SpeechEnergy::isLoud(std::span(samples.data() + start, frame))) ++spoken;
    }
    return spoken >= spokenFrames;
}

// An empty text counts as blank too, because the search then finds nothing. Only ASCII white space
// is skipped.
bool isBlank(const std::string& text) {
    return text.find_first_not_of(" \t\n\r\v\f") == std::string::npos;
}

// The last result as it goes into a terminal: as it is where it passes the terminal's check, else
// as spoken (with the dictionary's spellings).
std::string checkedForTerminal(const core::DictationResult& result, const std::vector<core::DictionaryEntry>& dictionary) {
    static const platform::log::OSLog log("com.tarvello.Parlanto", "session");
    // Needed on both ways out: as the reference the formatted text is checked against, and as the
    // replacement when that check refuses by throwing a VoiceError. Other exceptions pass through
    // to the caller.
    const auto spoken = core::DictionaryMatcher(dictionary).replace(result.original);
    try {
        core::LocalFormatter::validateMarks(result.text, spoken, core::TextTarget::terminal);
        log.log(platform::log::OSLogType::info, "last result checked as for a terminal: passed");
        return result.text;
    } catch (const core::VoiceError& refusal) {
        log.log(platform::log::OSLogType::info,
                std::string("last result checked as for a terminal: ") + refusal.what() + "; pasted as spoken");
        return spoken;
    }
}

}  // namespace

void RecordingSession::stop() {
    auto& model = model_;
    // The state becomes processing further down, so a second call for the same recording returns
    // here.
    if (!id_ || model.state.get() != PillState::recording) return;
    const auto id = *id_;
    auto samples = services_.capture.stop();
    const double recorded = static_cast<double>(samples.size()) / core::AudioCaptureBuffer::sampleRate;
    // Time held minus time recorded is what the microphone missed. Pressed at 100.0 and stopped at
    // 103.0 with 2.0 s of samples, 1.0 s is missing, which exceeds 0.5, so the loudness of the
    // beginning decides; with 2.7 s of samples only 0.3 s is missing and the flag stays false.
    startMissing_ = services_.uptime.now() - pressedAt_ - recorded > missingStartSeconds && beginsWithSpeech(samples);
    model.captureReady.set(false);
    if (clock_) clock_->invalidate();
    clock_.reset();
    model.state.set(PillState::processing);
    model.updatePillVisibility();
    model.status.set("Text wird aufbereitet …");
    services_.hotkey.setEnabled(false);
    // A practice dictation is never cancelled by the global Escape.
    services_.hotkey.setCancellationEnabled(model.accessibilityGranted.get() && !practice_);
    // Copied before operation_ is replaced below: the finish has to wait for the task that opened
    // the pipeline and for the newest append, not for itself.
    const auto session = operation_;
    const auto appends = appendTask_;
    const auto accepted = acceptedSamples_;
    const bool practice = practice_;
    if (practice) model.practiceFeedback.modify([&](auto& feedback) { feedback.processing(id); });
    // Chunks still waiting for their turn can go, because the recording holds their samples as
    // well. With 16000 samples accepted, a chunk waiting at 20000 and 24000 recorded, the tail
    // from 16000 on covers that chunk and the gap before it.
    pendingSamples_.clear();
    auto task = MainTask::make();
    operation_ = task;
    // Every chunk the session accepted reaches the pipeline before the tail does.
    auto finishing = [this, task, id, samples = std::move(samples), accepted, practice] {
        finish(task, id, samples, accepted, practice);
    };
    // The finish task runs after this returns, like every task: what the user asks for right
    // after the release (the original text) is seen by it.
    model.later([session, appends, finishing] { whenBothFinished(session, appends, finishing); });
}

void RecordingSession::finish(const std::shared_ptr<MainTask>& task, const UUID& id, const std::vector<float>& samples,
                              std::size_t accepted, bool practice) {
    // The wait for the two earlier tasks leaves time for a cancel or a new session, so the id is
    // compared again before the pipeline is used.
    if (id_ != id || task->isCancelled()) return task->finish();
    const auto running = pipeline_;
    if (!running) return task->finish();
    if (samples.empty()) {
        return finishFailed(task, id, practice,
                            std::make_exception_ptr(NoSpeechDetected(
                                "Es wurde kein Audio aufgenommen. Starte die Probe erneut und warte, bis „Ich höre zu“ "
                                "erscheint.")));
    }
    // Guards the iterator arithmetic below: 16000 accepted samples against a recording of 12000
    // would put the tail's start past the end. Equal counts are fine and give an empty tail, which
    // is not appended.
    if (samples.size() < accepted) {
        return finishFailed(task, id, practice,
                            std::make_exception_ptr(core::VoiceError::message(
                                "Audioabschnitte konnten nicht sicher zusammengefügt werden.")));
    }
    // Shared by both functions: the background one fills it, the main-thread one reads it once no
    // error was reported. The pipeline is held by its own pointer in the same way, so it outlives
    // a session that is dropped meanwhile.
    auto result = std::make_shared<core::DictationResult>();
    model_.inBackground(
        [running, tail = std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(accepted), samples.end()),
         original = originalRequested_, result, stop = task->stopToken()] {
            if (!tail.empty()) running->append(tail);
            if (original) running->requestOriginal();
            *result = running->finish(stop);
        },
        [this, task, id, practice, result](std::exception_ptr error) {
            // Errors go on before the id is compared, since finishFailed() makes that comparison
            // itself and finishes the task either way.
            if (error) return finishFailed(task, id, practice, error);
            if (id_ != id || task->isCancelled()) return task->finish();
            if (isBlank(result->text)) {
                return finishFailed(task, id, practice,
                                    std::make_exception_ptr(NoSpeechDetected(
                                        "Keine Sprache erkannt. Bitte sprich einen ganzen Satz und versuche es erneut.")));
            }
            // Kept before delivery is decided, so the text remains available even where deliver()
            // declines to insert it.
            model_.keepResult(*result);
            deliver(task, id, practice, *result);
        });
}

void RecordingSession::deliver(const std::shared_ptr<MainTask>& task, const UUID& id, bool practice,
                               const core::DictationResult& result) {
    using core::DeliveryStatus;
    // The refusals below are tried in order and the first that applies supplies the message: after
    // a sleep, an incomplete result is reported as held for the sleep. A practice comes first
    // because it is not inserted anywhere; conclude() does not read the outcome for it, so an
    // empty one will do.
    if (practice) {
        if (result.isComplete) model_.document.modify([](auto& value) { value.settings.practiceCompleted = true; });
        return conclude(task, id, practice, result, {});
    }
    if (sleepHeld_) {
        return conclude(task, id, practice, result,
                        {DeliveryStatus::notAttempted,
                         "Der Computer war im Ruhezustand. Dein Diktat wurde nicht eingefügt und bleibt verfügbar.", false});
    }
    if (model_.conflict()) {
        return conclude(
            task, id, practice, result,
            {DeliveryStatus::notAttempted, "Wispr ist wieder gestartet. Dein Diktat bleibt verfügbar; der Hotkey ist pausiert.",
             false});
    }
    if (!result.isComplete) {
        return conclude(
            task, id, practice, result,
            {DeliveryStatus::notAttempted, "Dieses Ergebnis ist unvollständig und wird nicht automatisch eingefügt.", false});
    }
    deliverInBackground(result.text, result, focus_, task->stopToken(),
                        [this, task, id, practice, result, context = historyContext_](const core::DeliveryOutcome& outcome) {
                            // Text that reached the target is recorded even when the user
                            // cancelled while its insertion was checked.
                            if (id_ != id && outcome.inputWasSubmitted && context) {
                                model_.recordHistory(result, *context, outcome.status);
                            }
                            // No dictation is recorded twice: if the id still matches, the branch
                            // above is skipped and conclude() records it; if not, conclude()
                            // returns before its own recording. The context is a captured copy
                            // because the member may be gone by then.
                            conclude(task, id, practice, result, outcome);
                        });
}

void RecordingSession::paste(const core::DictationResult& result) {
    auto& model = model_;
    // Read first, before the recovery window closes and the pill changes.
    const auto target = services_.delivery.captureFocus();
    const UUID id;
    // The new id makes late continuations of an earlier session fail their comparison.
    id_ = id;
    if (model.recoveryWindow) model.recoveryWindow->close();
    model.state.set(PillState::processing);
    model.updatePillVisibility();
    model.status.set("Text wird eingefügt …");
    model.updateHotkey();
    auto task = MainTask::make();
    operation_ = task;
    // The result was checked for the target of its dictation, at least as for a text field, the
    // looser check; it goes where the focus is now.
    auto text = std::make_shared<std::string>(result.text);
    model.inBackground(
        [text, result, target, dictionary = model.document->dictionary] {
            // Without a target, or with one that is not a terminal, the text stays as formatted.
            if (target && target->textTarget() == core::TextTarget::terminal) *text = checkedForTerminal(result, dictionary);
        },
        [this, task, id, text, target, result](std::exception_ptr) {
            if (id_ != id || task->isCancelled()) return task->finish();
            deliverInBackground(*text, result, target, task->stopToken(),
                                [this, task, id, result](const core::DeliveryOutcome& outcome) {
                                    // After a cancel the outcome is not shown, but the task is
                                    // finished all the same so that whoever waits for it can go
                                    // on.
                                    if (id_ == id && !task->isCancelled()) {
                                        id_.reset();
                                        operation_.reset();
                                        services_.hotkey.setCancellationEnabled(false);
                                        model_.presentDelivery(outcome, result, false);
                                    }
                                    task->finish();
                                });
        });
}

void RecordingSession::deliverInBackground(const std::string& text, const core::DictationResult& result,
                                           std::shared_ptr<const FocusTarget> target, std::stop_token stop,
                                           std::function<void(const core::DeliveryOutcome&)> then) {
    // Separate from the session's task, so the insertion can still be waited for after the session
    // has ended.
    auto delivery = MainTask::make();
    deliveryTask_ = delivery;
    auto outcome = std::make_shared<core::DeliveryOutcome>();
    // Holds copies of the result and the dictionary, so it can run off the main thread without
    // reading the model. The text is checked only if the delivery calls it.
    auto forTerminal = [result, dictionary = model_.document->dictionary] {
        return checkedForTerminal(result, dictionary);
    };
    model_.inBackground([&desktop = services_.delivery, text, target = std::move(target), outcome, stop, forTerminal] {
        *outcome = desktop.deliver(text, target, stop, forTerminal);
    },
                        [delivery, outcome, then = std::move(then)](std::exception_ptr) {
                            // The outcome is handled before the delivery counts as finished, so
                            // anyone waiting for it finds the history and the session already
                            // updated.
                            then(*outcome);
                            delivery->finish();
                        });
}

void RecordingSession::conclude(const std::shared_ptr<MainTask>& task, const UUID& id, bool practice,
                                const core::DictationResult& result, const core::DeliveryOutcome& outcome) {
    auto& model = model_;
    if (id_ != id) return task->finish();
    // History is written and startMissing_ copied before clear(), which drops the session's state.
    if (!practice && historyContext_) model.recordHistory(result, *historyContext_, outcome.status);
    services_.hotkey.setCancellationEnabled(false);
    const bool startMissing = startMissing_;
    clear();
    if (!practice) {
        model.presentDelivery(outcome, result, startMissing);
        return task->finish();
    }
    model.practiceFeedback.modify([&](auto& feedback) { feedback.finish(id, result); });
    model.practiceError_ = !result.isComplete;
    model.state.set(result.isComplete ? PillState::success : PillState::error);
    model.updatePillVisibility();
    model.status.set(result.isComplete ? "Probediktat erkannt" : "Probediktat unvollständig");
    if (result.isComplete && model.canCompleteSetup()) model.markSetupComplete();
    // The pill goes back to paused only if nothing has happened since: a running session, another
    // state or a newer result leaves it alone. After an incomplete practice the state is error, so
    // the callback changes nothing.
    model.afterFeedbackDelay([&model, resultID = result.id] {
        if (model.sessionID() || model.state.get() != PillState::success || model.results->empty() ||
            model.results->front().id != resultID) {
            return;
        }
        model.state.set(PillState::paused);
        model.updatePillVisibility();
        model.updateHotkey();
    });
    task->finish();
}

void RecordingSession::finishFailed(const std::shared_ptr<MainTask>& task, const UUID& id, bool practice,
                                    const std::exception_ptr& error) {
    auto& model = model_;
    // A stale session shows nothing. Partial results and missing speech also require that the task
    // was not cancelled; the last two handlers ask only for the matching id.
    const bool current = id_ == id;
    const bool live = current && !task->isCancelled();
    try {
        // Rethrown so that the handlers below can choose by the error's type.
        std::rethrow_exception(error);
    } catch (const core::PartialDictationError& partial) {
        if (live) {
            model.keepResult(partial.result());
            if (practice) {
                model.practiceFeedback.modify([&](auto& feedback) {
                    feedback.fail(id,
                                  "Die Erkennung wurde unterbrochen. Der folgende Teiltext ist unvollständig. " +
                                      std::string(partial.what()),
                                  partial.result());
                });
                model.practiceError_ = true;
                // cancel() drops the session and its state, so the error state and status are set
                // after it; in the other branch the history is recorded before it for the same
                // reason.
                cancel();
                model.state.set(PillState::error);
                model.updatePillVisibility();
                model.status.set("Probediktat prüfen");
            } else {
                if (historyContext_) {
                    model.recordHistory(partial.result(), *historyContext_, core::DeliveryStatus::notAttempted);
                }
                cancel();
                model.state.set(PillState::error);
                model.updatePillVisibility();
                model.status.set("Teiltext anzeigen");
                const auto reason =
                    "Die Erkennung wurde unterbrochen. Dieser Teiltext ist unvollständig und wurde nicht eingefügt. " +
                    std::string(partial.what());
                model.recoveryReason.set(reason);
                model.errorMessage.set(reason);
                model.showRecovery(false, true, std::nullopt, false, std::nullopt);
            }
        }
    } catch (const NoSpeechDetected& noSpeech) {
        if (live) {
            if (practice) {
                fail(noSpeech.what(), failureTitle);
            } else {
                model.showNoSpeech();
            }
        }
    } catch (const platform::concurrency::CancellationError&) {
        // Whoever cancelled has reset the state already.
    } catch (const core::SpeechInputError& tooShort) {
        if (current) fail(tooShort.what(), "Audio zu kurz");
    } catch (...) {
        if (current) fail(describe(error), failureTitle);
    }
    // Reached from each handler, also when nothing was shown.
    task->finish();
}

}  // namespace parlanto::app
