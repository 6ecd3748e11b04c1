// Formatting behind transcription: the released text is formatted window by window, with the
// formatted text before it as context, and kept raw whenever the formatter fails or its result is
// rejected.
#include <algorithm>

#include "ParlantoCore/FormattingWindow/FormattingWindow.hpp"
#include "ParlantoCore/LocalFormatter/LocalFormatter.hpp"
#include "ParlantoCore/ParagraphLayout/ParagraphLayout.hpp"
#include "ParlantoCore/ProcessingPipeline/DeadlineFormatter.hpp"
#include "ParlantoCore/ProcessingPipeline/ProcessingPipeline.hpp"
#include "platform/Concurrency/CancellationError.hpp"
#include "platform/Foundation/CharacterSet.hpp"

namespace parlanto::core {
namespace {

using platform::concurrency::CancellationError;
using platform::concurrency::checkCancellation;
using platform::concurrency::OneShotContinuation;
using platform::concurrency::Task;

// Counts waiting jobs; the one being formatted has left formats_. With four waiting, a fifth is
// kept raw.
constexpr std::size_t maxFormattingBacklog = 4;
constexpr int windowWords = 80;
constexpr int vocabularyLimit = 32;

// count must not exceed the number of texts. With a, b, c and a count of 2 the result is "a b";
// with 0 it is empty.
std::string joined(const std::vector<std::string>& texts, std::size_t count) {
    std::string text;
    for (std::size_t index = 0; index < count; ++index) text += (index ? " " : "") + texts[index];
    return text;
}

}  // namespace

void ProcessingPipeline::enqueueFormat(const std::string& text, bool closesWord) {
    if (originalRequested_ || platform::foundation::trimmingWhitespaceAndNewlines(text).empty()) return;
    const bool skip = !closesWord && (formats_.size() >= maxFormattingBacklog || !formatterReady_);
    if (skip && style_ != TextStyle::original) fallback_ = true;
    // Once the recording has ended, a job counts as reaching at least its last sample.
    const std::size_t sampleEnd = accepting_ ? processedSamples_ : std::max(samples_->size(), processedSamples_);
    formats_.push_back(FormatJob{.text = text, .skip = skip, .sampleEnd = sampleEnd, .closesWord = closesWord});
    launchFormatter();
}

// Called with mutex_ held. One task at a time empties the queue, which keeps the sections in order
// and lets each use those before it as context.
void ProcessingPipeline::launchFormatter() {
    if (originalRequested_ || formatTask_ || formats_.empty()) return;
    // Two tokens, because discardFormatting ends the formatting while the dictation itself goes
    // on.
    const Token token = generation_;
    const Token formatterToken = formatterGeneration_;
    std::erase_if(tasks_, [](const Task<void>& task) { return task.isFinished(); });
    formatTask_ = Task<void>::detached(
        [this, token, formatterToken](std::stop_token stop) { drainFormatter(token, formatterToken, stop); });
    tasks_.push_back(*formatTask_);
}

// Takes jobs from the front under mutex_ and releases it while the formatter works. Finding the
// queue empty and clearing formatTask_ happen under one hold of the lock, so a job queued
// afterwards starts a new task and is not left lying.
void ProcessingPipeline::drainFormatter(Token token, Token formatterToken, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    const auto formattingIsCurrent = [&] {
        return generation_ == token && sessionID_ && formatterGeneration_ == formatterToken && !originalRequested_;
    };
    DeadlineFormatter formatter(formatter_, formattingOverdue_.get_token());
    if (generation_ == token) {
        try {
            while (formatterGeneration_ == formatterToken && !originalRequested_ && !formats_.empty()) {
                requireCurrent(token, stop);
                const FormatJob job = formats_.front();
                formats_.erase(formats_.begin());
                // With nothing rendered yet, the end of the word becomes a section of its own.
                if (job.closesWord && !rendered_.empty()) {
                    // On the word as the history has them, not as a section of their own.
                    if (rendered_.size() == formattingCache_.size() && rendered_.back() == formattingCache_.back().value.output) {
                        // Input and output grow by the same text, without a space: foo and Foo
                        // with bar become foobar and Foobar. The cache keeps matching rendered_,
                        // which the next continuation needs.
                        auto& cached = formattingCache_.back();
                        cached.value.input += job.text;
                        cached.value.output += job.text;
                        cached.sampleEnd = job.sampleEnd;
                    }
                    rendered_.back() += job.text;
                    continue;
                }
                bool formatted = style_ != TextStyle::original && !job.skip;
                std::string output = job.text;
                std::optional<FormattingWindow::Window> window;
                if (formatted) {
                    if (!rendered_.empty() && rendered_.size() == formattingCache_.size() &&
                        rendered_.back() == formattingCache_.back().value.output) {
                        // The last section may be taken up again together with the new text. A
                        // window splits it into a prefix whose output stands and an input to be
                        // formatted anew; this needs the recognised text behind the section, hence
                        // the comparison with the cache.
                        window = FormattingWindow::continuation(formattingCache_.back().value, job.text, windowWords, false);
                    }
                    const std::string input = window ? window->input : job.text;
                    // With a window the last section gives way to its prefix, or the words being
                    // formatted again would also stand in their own context.
                    const std::string contextText =
                        window ? joined(rendered_, rendered_.size() - 1) + " " + window->prefixOutput
                               : joined(rendered_, rendered_.size());
                    std::string joinedInput;
                    if (window) {
                        joinedInput = platform::foundation::trimmingWhitespaceAndNewlines(formattingCache_.back().value.input);
                        appendWindowText(joinedInput, platform::foundation::trimmingWhitespaceAndNewlines(job.text));
                    }
                    const auto style = style_;
                    const auto target = target_;
                    const auto dictionary = dictionary_;
                    lock.unlock();
                    try {
                        const auto vocabulary = dictionary.topVocabulary(input, vocabularyLimit);
                        const auto result = formatter.format(input, style, LocalFormatter::lastTwoSentences(contextText),
                                                             vocabulary, stop);
                        auto checked = LocalFormatter::validate(result, input, vocabulary, "", target);
                        // New text that passes alone may not fit the prefix it follows, so both
                        // are checked together against all the words they stem from.
                        if (window) {
                            LocalFormatter::validate(ParagraphLayout::joinSections({window->prefixOutput, checked}),
                                                     joinedInput, dictionary.topVocabulary(joinedInput, vocabularyLimit),
                                                     "", target);
                        }
                        output = std::move(checked);
                        lock.lock();
                    } catch (const CancellationError&) {
                        lock.lock();
                        throw;
                    } catch (...) {
                        lock.lock();
                        // A stop or a changed session is a cancellation, not a failure of the
                        // formatter. Otherwise the window is dropped, so the last section stays as
                        // it was and the new text alone goes in raw.
                        checkCancellation(stop);
                        if (!isCurrent(token)) throw CancellationError();
                        fallback_ = true;
                        window.reset();
                        formatted = false;
                        output = job.text;
                    }
                }
                checkCancellation(stop);
                // requestOriginal may have cleared rendered_ while the lock was released; pop_back
                // on an empty vector would be undefined.
                if (!formattingIsCurrent()) throw CancellationError();
                if (window) {
                    // The prefix takes over the old section's end, as its audio reaches no
                    // further; the newly formatted part gets the job's.
                    const std::size_t kept = formattingCache_.back().sampleEnd;
                    formattingCache_.pop_back();
                    rendered_.pop_back();
                    if (!platform::foundation::trimmingWhitespaceAndNewlines(window->prefixInput).empty()) {
                        rendered_.push_back(window->prefixOutput);
                        formattingCache_.push_back(CachedFormat{
                            .value = {.input = window->prefixInput, .output = window->prefixOutput, .formatted = true},
                            .sampleEnd = kept});
                    }
                }
                rendered_.push_back(output);
                // Pushed together with rendered_, so that the next job finds both lists ending in
                // the same section.
                formattingCache_.push_back(CachedFormat{
                    .value = {.input = window ? window->input : job.text, .output = output, .formatted = formatted},
                    .sampleEnd = job.sampleEnd});
            }
        } catch (...) {
            // A CancellationError is stored too, but an overtaken task stays silent, or it would
            // make a later dictation fail.
            if (generation_ == token && formatterGeneration_ == formatterToken) failure_ = std::current_exception();
        }
    }
    if (generation_ == token && formatterGeneration_ == formatterToken) formatTask_.reset();
}

// Frees a finish that is waiting: discardFormatting resumes the completion and cancels the
// revision. With originalRequested_ set, finishLocked then delivers the dictated text.
void ProcessingPipeline::requestOriginal() {
    std::lock_guard lock(mutex_);
    if (!sessionID_ || style_ == TextStyle::original || originalRequested_) return;
    originalRequested_ = true;
    stopCheckpoint();
    checkpoint_.reset();
    discardFormatting();
}

// Called with mutex_ held. The running drain is not awaited; the new formatterGeneration_ makes it
// drop its result. formattingCache_ is left alone, so it can be longer than rendered_ from here
// on, which the size comparison in drainFormatter catches.
void ProcessingPipeline::discardFormatting() {
    formatterGeneration_ = Token();
    if (formatTask_) formatTask_->cancel();
    formatTask_.reset();
    if (formattingCompletion_) formattingCompletion_->resume();
    formattingCompletion_.reset();
    if (revisionTask_) revisionTask_->cancel();
    revisionTask_.reset();
    formats_.clear();
    rendered_.clear();
}

// The lock is held on entry and on return. A stop during the wait is swallowed at first and comes
// out of requireCurrent, once the lock is held again.
void ProcessingPipeline::waitForFormattingLocked(std::unique_lock<std::mutex>& lock, const Token& token,
                                                 const std::stop_token& stop) {
    if (originalRequested_ || !formatTask_) return;
    const auto completion = std::make_shared<OneShotContinuation<void>>();
    formattingCompletion_ = completion;
    // The formatter task may be replaced while we wait; this one releases the completion when the
    // task it saw has ended. It holds no part of the pipeline.
    Task<void>::detached([running = *formatTask_, completion](std::stop_token) {
        running.wait();
        completion->resume();
    });
    lock.unlock();
    try {
        completion->wait(stop);
    } catch (const CancellationError&) {
    }
    lock.lock();
    requireCurrent(token, stop);
    // discardFormatting may have reset it already, so it is cleared only if it is still this
    // wait's own.
    if (formattingCompletion_ == completion) formattingCompletion_.reset();
}

// The checkpoint stands for the audio up to its end, so sections up to there are left out, or
// their words would come twice. With a checkpoint at 480'000, sections ending at 320'000, 480'000
// and 640'000, and end at 640'000, the checkpoint and the last section are returned.
std::vector<FormattingRevision::Cache> ProcessingPipeline::cachedFormattingLocked(std::size_t end) const {
    std::vector<FormattingRevision::Cache> caches;
    std::size_t from = 0;
    if (checkpoint_ && checkpoint_->sampleEnd <= end) {
        from = checkpoint_->sampleEnd;
        caches.push_back(checkpoint_->cache);
    }
    for (const auto& entry : formattingCache_) {
        if (entry.sampleEnd > from && entry.sampleEnd <= end) caches.push_back(entry.value);
    }
    return caches;
}

// Empty text with true marks the end of the input, so the matcher hands out what it still held
// back.
std::string ProcessingPipeline::flushMatcher() { return matcher_.process("", true); }

}  // namespace parlanto::core
