// The end of a dictation: the rest of the audio is cut and transcribed, a recording over 15 s is
// decoded whole once more, its changed stretches formatted again, and the text laid out.
#include <algorithm>
#include <chrono>

#include "ParlantoCore/Contracts/VoiceError.hpp"
#include "ParlantoCore/LocalFormatter/LocalFormatter.hpp"
#include "ParlantoCore/ParagraphLayout/ParagraphLayout.hpp"
#include "ParlantoCore/ProcessingPipeline/DeadlineFormatter.hpp"
#include "ParlantoCore/ProcessingPipeline/ProcessingPipeline.hpp"
#include "platform/Concurrency/CancellationError.hpp"
#include "platform/Concurrency/CancellationHandler.hpp"
#include "platform/Foundation/CharacterSet.hpp"
#include "platform/Foundation/TextSplitting.hpp"

namespace parlanto::core {
namespace {

using platform::concurrency::CancellationError;
using platform::concurrency::CancellationHandler;
using platform::concurrency::checkCancellation;
using platform::concurrency::Task;
using platform::foundation::splitAtWhitespace;
using platform::foundation::trimmingWhitespaceAndNewlines;

// Recordings up to 15 s are not decoded again.
constexpr std::size_t reconciledAbove = 240'000;
constexpr int revisionWords = 40;
// One section's formatting may take as long: the person waits no longer for all of them.
constexpr std::chrono::seconds formattingAfterRelease{8};

// Waits for a task without holding the pipeline's lock; a stop of the caller cancels it.
template <typename T>
T awaitCancelling(std::unique_lock<std::mutex>& lock, const Task<T>& task, const std::stop_token& stop) {
    // The lock must be held on entry and is held again on return and on a throw, so the caller can
    // go on reading members; they may have changed meanwhile.
    lock.unlock();
    try {
        CancellationHandler handler(stop, [task] { task.cancel(); });
        if constexpr (std::is_void_v<T>) {
            task.value();
            lock.lock();
        } else {
            auto value = task.value();
            lock.lock();
            return value;
        }
    } catch (...) {
        lock.lock();
        throw;
    }
}

}  // namespace

// Works once for a dictation: accepting_ goes false here, so a second call throws. From then on
// launchCheckpoint starts nothing, while a checkpoint already stored stays available to
// finishLocked.
DictationResult ProcessingPipeline::finish(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    if (!sessionID_ || !accepting_) throw VoiceError::message("Kein aktives Diktat");
    const auto id = *sessionID_;
    const Token token = generation_;
    accepting_ = false;
    stopCheckpoint();
    // The eight seconds run from the release, not from the start of a section. overdue shares its
    // stop state with formattingOverdue_, so the request reaches the DeadlineFormatter of a drain
    // already running as well as that of a later revision.
    const auto deadline = Task<void>::detached([overdue = formattingOverdue_, &sleeper = sleeper_](std::stop_token taskStop) mutable {
        sleeper.sleep(formattingAfterRelease, taskStop);
        overdue.request_stop();
    });
    tasks_.push_back(deadline);
    const struct DeadlineEnd {
        Task<void> task;
        ~DeadlineEnd() { task.cancel(); }
    } deadlineEnd{deadline};
    return finishLocked(lock, id, token, stop);
}

// The order matters: segmenter, recognition, the words of the last window, the whole decode and
// then the formatting, as each step takes up what the one before left. mutex_ is released during
// the waits, so requireCurrent follows them before the members are used again.
DictationResult ProcessingPipeline::finishLocked(std::unique_lock<std::mutex>& lock, const platform::foundation::UUID& id,
                                                 const Token& token, std::stop_token stop) {
    const bool reconciles = samples_->size() > reconciledAbove && reconciler_;

    if (activity_) {
        launchSegmenter();
        // The copy of the handle outlives a reset of segmentTask_ while the lock is released. The
        // empty stop token keeps a stop of the caller from cancelling the task through this wait.
        if (segmentTask_) awaitCancelling(lock, Task<void>(*segmentTask_), {});
        requireCurrent(token, stop);
        // A failed window ends the dictation here unless the whole decode follows, which can still
        // supply the words.
        if (failure_ && !reconciles) throwFailureLocked(failure_, id, token);
        // Cuts windows of fixed length while more than one core and its overlap is left, so the
        // piece queued after the loop is no longer than that. The loop relies on enqueueAudio
        // moving committedSamples_ forward.
        while (samples_->size() - committedSamples_ > coreSamples_ + overlapSamples_) {
            forcedWindowUsed_ = true;
            const std::size_t m = committedSamples_;
            enqueueAudio(m + coreSamples_, m + coreSamples_ + overlapSamples_, true);
        }
        if (committedSamples_ < samples_->size()) enqueueAudio(samples_->size(), samples_->size(), committedSamples_ > 0);
    } else {
        segmentAvailable(true);
    }

    launchASR();
    if (asrTask_) awaitCancelling(lock, Task<void>(*asrTask_), {});
    requireCurrent(token, stop);
    if (failure_ && !reconciles) throwFailureLocked(failure_, id, token);
    if (!failure_ && jobs_.empty()) {
        // The recording ends with the last window's audio: the words it left cut there are final.
        auto remaining = selectRemainingWords(previousWindow_);
        previousWindow_ = std::move(remaining.window);
        if (!remaining.text.empty()) writeStitched(remaining.text, remaining.words);
    }

    if (reconciles) {
        try {
            std::optional<TranscriptSegment> initial;
            // The checkpoint's transcript replaces the decode when it covers every sample: one
            // made at 480'000 of 500'000 samples does not, though reviseFormatting can still use
            // its formatting.
            if (checkpoint_ && checkpoint_->sampleEnd == samples_->size()) initial = checkpoint_->transcript;
            reconciliationTask_ = Task<TranscriptSegment>::detached(
                [initial, reconciler = reconciler_, recording = recordingSoFar(), id](std::stop_token taskStop) {
                    return initial ? *initial : reconciler->reconcile(recording, id, taskStop);
                });
            auto segment = awaitCancelling(lock, Task<TranscriptSegment>(*reconciliationTask_), stop);
            requireCurrent(token, stop);
            reconciliationTask_.reset();
            if (segment.sessionID != id) throw VoiceError::message("Spracherkennung lieferte ein fremdes Diktat");

            const auto windowText = joinedRaw();
            // An empty decode is an error if the windows found words; if both are empty it passes.
            if (!trimmingWhitespaceAndNewlines(windowText).empty() && trimmingWhitespaceAndNewlines(segment.text).empty()) {
                throw VoiceError::message("Der abschließende Abgleich hat bereits erkannte Wörter ausgelassen");
            }
            const auto decoded = segment.text;
            segment.text = wholeDecodeKeepingWindowWords(raw_, decoded, rawWords_, segment.words);

            // The checkpoint's output belongs to its own transcript, so it is taken over only if
            // no window words were put into the decode. A checkpoint is stored without fallback,
            // hence fallback_ is cleared.
            if (checkpoint_ && initial && segment.text == decoded && !originalRequested_ && style_ != TextStyle::original) {
                discardFormatting();
                rendered_ = {checkpoint_->cache.output};
                fallback_ = false;
                // A new matcher holds nothing back; the old one could hand out words at the flush
                // below that the output already has.
                matcher_ = StreamingDictionaryMatcher(dictionary_.entries());
            } else if (failure_ || splitAtWhitespace(windowText) != splitAtWhitespace(segment.text)) {
                // Reached after a failure or when the words differ; spacing alone does not count.
                // With the same words the windows' formatting stands.
                reviseFormatting(lock, token, segment.text, windowText, initial.has_value(), stop);
            }
            raw_ = {segment.text};
            // The whole decode makes good a failed window; left set, the check after the
            // formatting would throw.
            failure_ = nullptr;
            const auto flushed = flushMatcher();
            if (!flushed.empty()) enqueueFormat(flushed);
            launchFormatter();
            waitForFormattingLocked(lock, token, stop);
        } catch (const CancellationError&) {
            throw CancellationError();
        } catch (...) {
            // An earlier window failure is reported in preference to the error of the decode that
            // was to make up for it.
            throwFailureLocked(failure_ ? failure_ : std::current_exception(), id, token);
        }
    } else {
        const auto flushed = flushMatcher();
        if (!flushed.empty()) enqueueFormat(flushed);
        launchFormatter();
        waitForFormattingLocked(lock, token, stop);
    }

    requireCurrent(token, stop);
    // drainFormatter records its error in failure_ instead of throwing it to the waiter, so it
    // comes out here.
    if (failure_) throwFailureLocked(failure_, id, token);
    const auto original = trimmingWhitespaceAndNewlines(joinedRaw());
    const auto dictated = dictionary_.replace(original);
    auto text = originalRequested_ ? dictated : ParagraphLayout::apply(ParagraphLayout::joinSections(rendered_), style_);
    bool usedFallback = style_ != TextStyle::original && (fallback_ || originalRequested_);
    // Each answer was checked alone. Joined, a section's first mark meets the last mark of the one
    // before ("!" and "!" make "!!"), and laid out, a sentence opens a line of its own: the text is
    // checked once more as it is delivered.
    if (style_ != TextStyle::original && !originalRequested_) {
        try {
            LocalFormatter::validateMarks(text, dictated, target_);
        } catch (const VoiceError&) {
            text = dictated;
            usedFallback = true;
        }
    }
    // Where some sections were formatted and others kept as recognised, the text is the
    // formatter's, not the original.
    usedFallback = usedFallback && splitAtWhitespace(text) == splitAtWhitespace(dictated);
    DictationResult result{
        .id = id,
        .text = std::move(text),
        .original = original,
        .usedFallback = usedFallback,
        .duration = static_cast<double>(samples_->size()) / 16'000,
        .isComplete = true};
    // Without a session a second finish throws and requestOriginal does nothing. samples_ gets a
    // new vector instead of being cleared, so a holder of the old one keeps its audio.
    sessionID_.reset();
    samples_ = std::make_shared<std::vector<float>>();
    jobs_.clear();
    formats_.clear();
    previousWindow_.clear();
    return result;
}

// Leaves either the revised text in rendered_ or originalRequested_ set, in which case
// finishLocked delivers the dictated text. Called with the lock held, which is released while it
// waits.
void ProcessingPipeline::reviseFormatting(std::unique_lock<std::mutex>& lock, const Token& token,
                                          const std::string& reconciled, const std::string& windowText,
                                          bool initialTranscript, std::stop_token stop) {
    const auto target = dictionary_.replace(reconciled);
    const auto windowTarget = dictionary_.replace(windowText);
    const bool formats = !originalRequested_ && style_ != TextStyle::original;
    // Tries the plan as if the window text were fully formatted. If that gives one, the running
    // formatter's output can be of use and is waited for; if not, the wait would gain nothing. A
    // checkpoint over the whole recording makes the wait needless, as cachedFormattingLocked then
    // returns its entry alone.
    if (formats && !initialTranscript &&
        FormattingRevision::plan(target, {{.input = windowTarget, .output = windowTarget, .formatted = true}}, revisionWords)) {
        waitForFormattingLocked(lock, token, stop);
    }
    const auto caches = cachedFormattingLocked(samples_->size());
    discardFormatting();
    raw_ = {reconciled};
    failure_ = nullptr;
    const auto plan = formats && formatterReady_ ? FormattingRevision::plan(target, caches, revisionWords) : std::nullopt;
    if (!plan) {
        originalRequested_ = true;
        matcher_ = StreamingDictionaryMatcher(dictionary_.entries());
        return;
    }
    revisionTask_ = Task<std::pair<std::string, bool>>::detached(
        [plan = *plan, target, formatter = DeadlineFormatter(formatter_, formattingOverdue_.get_token()), style = style_,
         dictionary = dictionary_](std::stop_token taskStop) mutable {
            return FormattingRevision::render(plan, target, formatter, style, dictionary, taskStop);
        });
    // Copied because requestOriginal can reset revisionTask_ during the wait.
    const auto revision = *revisionTask_;
    try {
        const auto [text, usedFallback] = awaitCancelling(lock, revision, stop);
        requireCurrent(token, stop);
        if (!originalRequested_) {
            rendered_ = {text};
            fallback_ = usedFallback;
        }
    } catch (const CancellationError&) {
        // Three causes meet here: a stop of the caller and a changed session are thrown on, while
        // a revision cancelled by requestOriginal is accepted and the dictated text delivered.
        checkCancellation(stop);
        if (!isCurrent(token) || !originalRequested_) throw;
    }
    revisionTask_.reset();
    matcher_ = StreamingDictionaryMatcher(dictionary_.entries());
}

DictationResult ProcessingPipeline::process(std::span<const float> samples, const platform::foundation::UUID& sessionID,
                                            TextStyle style, const std::vector<std::string>& vocabulary,
                                            std::function<void(double)> progress, std::stop_token stop) {
    checkCancellation(stop);
    CancellationHandler handler(stop, [this, sessionID] { cancel(sessionID); });
    std::vector<DictionaryEntry> entries;
    for (const auto& phrase : vocabulary) {
        entries.push_back(DictionaryEntry{.id = platform::foundation::UUID().uuidString(), .phrase = phrase});
    }
    start(sessionID, style, entries, stop);
    {
        std::lock_guard lock(mutex_);
        progress_ = std::move(progress);
    }
    // Catches a stop that came while start ran, before any audio is appended.
    checkCancellation(stop);
    append(samples);
    return finish(stop);
}

}  // namespace parlanto::core
