// Checkpoints: while the user speaks, the whole recording so far is decoded again and its
// formatting revised, so that the end of a long dictation finds most of that work done.
#include <algorithm>

#include "ParlantoCore/Contracts/VoiceError.hpp"
#include "ParlantoCore/ProcessingPipeline/ProcessingPipeline.hpp"
#include "platform/Concurrency/CancellationError.hpp"
#include "platform/Foundation/CharacterSet.hpp"

namespace parlanto::core {
namespace {

using platform::concurrency::CancellationError;
using platform::concurrency::checkCancellation;
using platform::concurrency::Task;

constexpr int maximumCheckpointFailures = 3;
// At the 16'000 samples per second by which finishLocked divides, 9'600'000 samples are ten
// minutes and 960'000 are one. Past ten minutes, checkpoints start at least a minute apart.
constexpr std::size_t longRecordingSamples = 9'600'000;
constexpr std::size_t longRecordingInterval = 960'000;
constexpr int revisionWords = 40;

}  // namespace

// Called with mutex_ held. A running attempt, three failures in a row or the end of the recording
// makes it return without effect, so a caller may simply try.
void ProcessingPipeline::launchCheckpoint() {
    if (!accepting_ || originalRequested_ || style_ == TextStyle::original || !formatterReady_ || checkpointTask_ ||
        checkpointFailures_ >= maximumCheckpointFailures || samples_->size() < checkpointMinimumSamples_ || !reconciler_ ||
        !sessionID_) {
        return;
    }
    const std::size_t n = samples_->size();
    std::size_t interval = checkpointIntervalSamples_;
    if (n > longRecordingSamples) interval = std::max(interval, longRecordingInterval);
    // Each failure doubles the distance: with an interval of 960'000 samples it is 1'920'000 after
    // one failure and 3'840'000 after two. A third stops the attempts, so the shift stays at two
    // or less.
    const std::size_t distance = interval << checkpointFailures_;
    if (checkpointStartedAtSample_ != 0 && n - checkpointStartedAtSample_ < distance) return;
    const Token token = generation_;
    const Token checkpointToken;
    checkpointGeneration_ = checkpointToken;
    checkpointStartedAtSample_ = n;
    std::erase_if(tasks_, [](const Task<void>& task) { return task.isFinished(); });
    checkpointTask_ = Task<void>::detached(
        [this, pcm = recordingSoFar(), n, id = *sessionID_, token, checkpointToken](std::stop_token stop) {
            prepareCheckpoint(pcm, n, id, token, checkpointToken, stop);
        });
    tasks_.push_back(*checkpointTask_);
}

void ProcessingPipeline::ensureCheckpoint(const Token& token, const Token& checkpointToken,
                                          const std::stop_token& stop) const {
    checkCancellation(stop);
    if (!isCurrent(token) || !accepting_ || originalRequested_ || checkpointGeneration_ != checkpointToken) {
        throw CancellationError();
    }
}

// Decoding and rendering run without mutex_. Style and dictionary are copied under it for the
// rendering, and ensureCheckpoint runs after both slow steps, so an overtaken attempt stores
// nothing.
void ProcessingPipeline::prepareCheckpoint(Recording pcm, std::size_t end, platform::foundation::UUID id, Token token,
                                           Token checkpointToken, std::stop_token stop) {
    // Stays empty when the attempt was overtaken: that is neither reported to the observer nor
    // counted as a failure.
    std::optional<bool> success;
    try {
        const auto transcript = reconciler_->reconcile(pcm, id, stop);
        std::unique_lock lock(mutex_);
        ensureCheckpoint(token, checkpointToken, stop);
        if (transcript.sessionID != id || platform::foundation::trimmingWhitespaceAndNewlines(transcript.text).empty()) {
            throw VoiceError::message("Ungültiger Aufnahme-Abgleich");
        }
        const auto target = dictionary_.replace(transcript.text);
        const auto caches = cachedFormattingLocked(end);
        const auto dictionary = dictionary_;
        const auto style = style_;
        lock.unlock();
        auto plan = FormattingRevision::plan(target, caches, revisionWords);
        if (!plan) plan = FormattingRevision::revisingAll(target, revisionWords);
        const auto [text, usedFallback] = FormattingRevision::render(*plan, target, *formatter_, style, dictionary, stop);
        lock.lock();
        ensureCheckpoint(token, checkpointToken, stop);
        // A rendering that fell back counts as a failure and leaves the earlier checkpoint_ in
        // place.
        if (usedFallback) {
            ++checkpointFailures_;
        } else {
            checkpoint_ = Checkpoint{.sampleEnd = end,
                                     .transcript = transcript,
                                     .cache = {.input = target, .output = text, .formatted = true}};
            checkpointFailures_ = 0;
        }
        success = !usedFallback;
    } catch (...) {
        // Unwinding has released the lock taken inside the try block, so mutex_ can be taken again
        // here.
        std::lock_guard lock(mutex_);
        if (generation_ == token && checkpointGeneration_ == checkpointToken && accepting_) {
            ++checkpointFailures_;
            success = false;
        }
    }
    // The observer may ask the pipeline anything: it is called without the lock, before the next
    // attempt can start.
    if (success && observeCheckpoint_) observeCheckpoint_(end, *success);
    std::lock_guard lock(mutex_);
    // An overtaken attempt must leave checkpointTask_ alone, as it may belong to a successor.
    // Audio that came in meanwhile may already suffice for the next attempt, so one is tried at
    // once.
    if (generation_ == token && checkpointGeneration_ == checkpointToken) {
        checkpointTask_.reset();
        launchCheckpoint();
    }
}

// Called with mutex_ held, and does not wait for the task. The new token makes ensureCheckpoint
// refuse the attempt even if it ignores the cancellation; a finished checkpoint_ stays for finish
// to use.
void ProcessingPipeline::stopCheckpoint() {
    checkpointGeneration_ = Token();
    if (checkpointTask_) checkpointTask_->cancel();
    checkpointTask_.reset();
}

}  // namespace parlanto::core
