/*
 * Transcribes a recording by cutting it into chunks, decoding them on a pool of threads and
 * merging their tokens into one result. The calling thread plans each chunk, copies its samples
 * and queues it; workers decode and hand back token lists, which the calling thread folds together
 * strictly in chunk order. Merge state therefore belongs to one thread and needs no lock, while
 * the queues between the threads share one mutex. Once the threads are joined, duplicate words at
 * the seams are collapsed, timestamps evened out and, if configured, gaps decoded again, in that
 * order.
 */
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <variant>

#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"
#include "Sonavox/Shared/ASRConstants.hpp"
#include "platform/Concurrency/CancellationError.hpp"
#include "platform/Foundation/CharacterSet.hpp"

namespace sonavox {
namespace {

using Token = ChunkProcessor::Token;

// Built once, when the second chunk is folded, because both tables are worked out from the whole
// vocabulary; a recording of one chunk does without them.
struct MergeTables {
    std::optional<ChunkProcessor::TokenIdSet> splice;
    std::optional<ChunkProcessor::CaseVariantIds> caseIds;
};

constexpr std::int64_t frameSamples = ASRConstants::samplesPerEncoderFrame;

// Rounds down to a multiple of the frame length: with frames of 1280 samples, 3000 gives 2560 and
// 1279 gives 0.
std::int64_t wholeFrames(std::int64_t samples) { return samples / frameSamples * frameSamples; }

// The calling manager first, then its clones; they share its models.
struct WorkerPool {
    // Raw pointers for the threads to use. `clones` owns the ones after the first, so the pool has
    // to outlive the threads that decode with it.
    std::vector<AsrManager*> workers;
    std::vector<std::shared_ptr<AsrManager>> clones;
};

// Gives nothing when the count is below one or a clone cannot be made; clones made so far are then
// dropped, and process falls back to a pool of the calling manager alone.
std::optional<WorkerPool> makeWorkerPool(AsrManager& manager, std::int64_t count, const AppLogger& logger) {
    if (count < 1) return std::nullopt;
    WorkerPool pool{.workers = {&manager}};
    if (count == 1) return pool;
    for (std::int64_t i = 1; i < count; ++i) {
        auto clone = manager.makeWorkerClone();
        if (!clone) return std::nullopt;
        pool.workers.push_back(clone.get());
        pool.clones.push_back(std::move(clone));
    }
    logger.debug("ChunkProcessor using worker pool of size " + std::to_string(pool.workers.size()));
    return pool;
}

// One thread per worker of the pool, each decoding with its own manager the chunks it takes
// from a shared queue; results are collected in the order they finish. Leaving the group,
// however that happens, cancels the chunks still queued or running and joins the threads; so
// does a stop request of the caller's.
class ChunkWorkers {
public:
    using Task = std::function<std::vector<Token>(AsrManager&, std::stop_token)>;

    // Chunks finish in any order, so the index travels with the tokens to tell the collector which
    // slot they fill.
    struct Finished {
        std::size_t index;
        std::vector<Token> tokens;
    };

    // If the caller has already asked to stop, the callback runs right here, before any thread
    // starts, so the first task already sees a stopped token.
    ChunkWorkers(const std::vector<AsrManager*>& workers, const std::stop_token& callerStop)
        : forwardedStop_(callerStop, [this] { stop_.request_stop(); }) {
        threads_.reserve(workers.size());
        for (auto* worker : workers) threads_.emplace_back([this, worker] { work(*worker); });
    }
    ChunkWorkers(const ChunkWorkers&) = delete;
    ChunkWorkers& operator=(const ChunkWorkers&) = delete;
    ~ChunkWorkers() {
        // Running tasks learn of the stop through their token. `closing_` is what ends the threads
        // themselves, and it is set under the lock so that a worker about to wait cannot miss it.
        stop_.request_stop();
        {
            const std::lock_guard lock(mutex_);
            closing_ = true;
        }
        changed_.notify_all();
        // Destroying the threads joins them, so this blocks until each running task has returned;
        // a task that ignores its token delays it.
        threads_.clear();
    }

    std::size_t size() const { return threads_.size(); }
    std::size_t inFlight() const { return inFlight_; }

    // Called, like next and inFlight, by the thread that owns the group. The workers don't touch
    // `inFlight_`, which is why it changes outside the lock.
    void submit(std::size_t index, Task task) {
        {
            const std::lock_guard lock(mutex_);
            queued_.push_back({index, std::move(task)});
        }
        changed_.notify_all();
        ++inFlight_;
    }

    // The next chunk to finish; its error is thrown here.
    Finished next() {
        // Needs at least one chunk in flight: with none, nothing would ever arrive and the wait
        // would not end.
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !finished_.empty(); });
        auto outcome = std::move(finished_.front());
        finished_.pop_front();
        // Counted down before the error is thrown, so a failed chunk also stops being in flight.
        --inFlight_;
        if (auto* error = std::get_if<std::exception_ptr>(&outcome)) std::rethrow_exception(*error);
        return std::get<Finished>(std::move(outcome));
    }

private:
    using Outcome = std::variant<Finished, std::exception_ptr>;

    struct Queued {
        std::size_t index;
        Task task;
    };

    void work(AsrManager& worker) {
        std::unique_lock lock(mutex_);
        while (true) {
            // Workers and collector wait on the same condition variable, so notifications go to
            // all: waking a single thread could pick one whose condition is still false.
            changed_.wait(lock, [this] { return closing_ || !queued_.empty(); });
            // Tested before the queue, so chunks still queued at closing are dropped without being
            // decoded.
            if (closing_) return;
            auto queued = std::move(queued_.front());
            queued_.pop_front();
            // The lock is released while decoding; otherwise the workers would run one after
            // another.
            lock.unlock();
            Outcome outcome;
            // An exception leaving a thread's function would end the program, so it is stored as
            // the chunk's outcome and thrown again in next.
            try {
                outcome = Finished{queued.index, queued.task(worker, stop_.get_token())};
            } catch (...) {
                outcome = std::current_exception();
            }
            lock.lock();
            finished_.push_back(std::move(outcome));
            changed_.notify_all();
        }
    }

    std::stop_source stop_;
    // Declared after `stop_`, which its callback uses: the callback may run during construction,
    // and it is unregistered before `stop_` goes.
    std::stop_callback<std::function<void()>> forwardedStop_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Queued> queued_;
    std::deque<Outcome> finished_;
    bool closing_ = false;
    std::size_t inFlight_ = 0;
    // Declared last: joined before everything the threads touch goes.
    std::vector<std::jthread> threads_;
};

}  // namespace

ASRResult ChunkProcessor::process(AsrManager& manager, Clock::time_point startTime,
                                  const ProgressHandler& progressHandler, std::optional<Language> language,
                                  std::stop_token stop) const {
    // Lives outside the block that holds the group, so the clones are still there while the
    // threads are being joined.
    auto pool = makeWorkerPool(manager, manager.parallelChunkConcurrency(), logger)
                    .value_or(WorkerPool{.workers = {&manager}});
    const auto version = manager.modelVersion();
    const bool melContext = manager.melChunkContext();
    const bool v3Family = version && isV3Family(*version);
    const auto decoderLayers = version ? sonavox::decoderLayers(*version) : 2;
    if (manager.config().dualDecodeArbitration() && !melContext && v3Family) {
        return processWithDualDecodeArbitration(manager, decoderLayers, ASRConstants::maxModelSamples, startTime,
                                                progressHandler, language, std::move(stop));
    }
    const auto layout = chunkLayout(melContext, v3Family);
    const auto chunkSamples = layout.chunkSamples;
    const auto warmupPrefix = layout.warmupPrefixSamples;
    // Silence-aligned starts serve the v3 family without mel context and any layout with a warmup
    // prefix; the rest step by a fixed stride.
    const auto starts = (!melContext && v3Family) || warmupPrefix > 0
                            ? silenceAlignedChunkStarts(chunkSamples, layout.strideSamples, warmupPrefix > 0)
                            : regularChunkStarts(layout.strideSamples);
    const bool trimming = v3Family || version == AsrModelVersion::tdtJa;
    const auto lastChunkEnd = trimming ? lastChunkEndSamples() : totalSamples;
    const auto total = totalSamples;

    // Results are folded in chunk order as soon as each one's predecessors are in, on this thread
    // while the workers decode; so are the tables merging needs and the level gap repair needs.
    const auto vocabulary = manager.vocabulary();
    const bool repairing = manager.config().seamGapRepair();
    std::optional<MergeTables> tables;
    std::optional<float> speechRmsThreshold;
    std::vector<std::optional<std::vector<Token>>> chunkResults;
    std::size_t folded = 0;
    std::vector<Token> merged;
    const auto foldReadyResults = [&] {
        // Stops at the first chunk still missing. If results arrive as 1, 0, 2, the first folds
        // nothing, the second folds chunks 0 and 1, and the third folds chunk 2.
        for (; folded < chunkResults.size() && chunkResults[folded]; ++folded) {
            const auto& tokens = *chunkResults[folded];
            if (folded == 0) {
                // Copied rather than moved, because the seam rule later needs each chunk's own
                // list.
                merged = tokens;
                continue;
            }
            if (!tables) tables = MergeTables{spliceSafeTokenIds(*vocabulary), caseVariantCanonicalIds(*vocabulary)};
            merged = mergeChunks(merged, tokens, tables->splice, tables->caseIds);
        }
    };
    {
        ChunkWorkers group(pool.workers, stop);
        const auto collectNextResult = [&] {
            if (group.inFlight() < 1) return;
            auto finished = group.next();
            chunkResults[finished.index] = std::move(finished.tokens);
            foldReadyResults();
        };

        std::size_t index = 0;
        auto start = starts.front().start;
        auto warmup = starts.front().useWarmupPrefix;
        while (start < total) {
            platform::concurrency::checkCancellation(stop);
            // The first chunk has nothing before it to warm up on; for later ones the minimum
            // keeps the read from starting before sample 0.
            auto prefix = index > 0 && warmup ? std::min(start, warmupPrefix) : 0;
            // The chunk that reaches the end of the recording is the last, even where reading back
            // (below) makes it end at the speech end: its final frames are flushed, so that a word
            // right before the speech end is not held back at the window's edge.
            const bool isLastChunk = start + std::max(chunkSamples - prefix, frameSamples) >= total;
            // It reads back over earlier audio, so that its window is as full as the speech before
            // the speech end allows.
            if (trimming && isLastChunk && start >= 1) {
                if (const auto remaining = std::min(total, lastChunkEnd) - start; remaining >= 1) {
                    // The part of the window the remaining speech leaves free, in whole frames.
                    // For a window of 100 frames and 30.5 frames remaining, 69 are spare; a chunk
                    // starting at frame 50 can still read back only 50.
                    const auto spare = wholeFrames(chunkSamples - remaining);
                    if (spare >= 1) prefix = std::max(prefix, std::min(spare, wholeFrames(start)));
                }
            }
            // Worked out again because a longer prefix leaves less of the window for audio after
            // `start`. At least one frame remains in any case.
            const auto nominalEnd = start + std::max(chunkSamples - prefix, frameSamples);
            auto end = std::min(nominalEnd, total);
            if (start >= end) break;
            if (trimming && nominalEnd >= total) end = std::min(end, lastChunkEnd);
            // Nothing is left once the trimmed end lies at or before the start, as when only
            // trailing silence remains; the loop then ends without submitting this chunk.
            if (start >= end) break;

            // Mel context applies only without a prefix, so at most one of the two moves the read
            // position back.
            const auto context = prefix == 0 && index > 0 ? layout.melContextSamples : 0;
            const auto readStart = start - std::max(prefix, context);
            // Read into a buffer with room for the zero fill up to the model's window.
            const auto count = end - readStart;
            std::vector<float> samples(static_cast<std::size_t>(std::max(count, ASRConstants::maxModelSamples)), 0.0f);
            sampleSource->copySamples(samples, readStart, count);
            samples.resize(static_cast<std::size_t>(count));
            // The slot must exist before the chunk can finish; submitting and adding slots in step
            // keeps `index` equal to the slot's position.
            chunkResults.emplace_back();
            // With a prefix, timestamps are based on the first sample read and the chunk's own
            // start is passed separately as the emission frame; with mel context the base stays at
            // `start`.
            const auto timestampBase = prefix > 0 ? readStart : start;
            const auto emissionStartFrame =
                prefix > 0 ? std::optional<std::int64_t>(start / frameSamples) : std::nullopt;
            // The samples are moved out when the task runs, so it can run only once. The copied
            // captures include `this`, which stays valid because the group is joined before
            // process returns.
            group.submit(index, [=, samples = std::move(samples)](AsrManager& worker, std::stop_token taskStop) mutable {
                return decodeChunk(worker, decoderLayers, std::move(samples), context, timestampBase, isLastChunk,
                                   ASRConstants::maxModelSamples, language, emissionStartFrame, std::move(taskStop));
            });
            if (isLastChunk) break;
            // Reported when a chunk is queued, not when it is decoded. Only chunks ending before
            // the recording does get here, so the value stays below 1.
            if (progressHandler) {
                progressHandler(std::clamp(static_cast<double>(nominalEnd) / static_cast<double>(total), 0.0, 1.0));
            }

            ++index;
            if (index < starts.size()) {
                start = starts[index].start;
                warmup = starts[index].useWarmupPrefix;
            } else {
                start += layout.strideSamples;
                warmup = false;
            }
            // One chunk more than there are workers: a worker that finishes finds the next one queued.
            if (group.inFlight() > group.size()) collectNextResult();
        }
        // Measured here, while the workers are still busy with the last chunks, since it needs
        // only the audio.
        if (repairing && chunkResults.size() > 1) speechRmsThreshold = adaptiveSpeechRmsThreshold();
        // An error or cancellation thrown here leaves the block, and the group's destructor stops
        // the remaining work.
        while (group.inFlight() > 0) {
            platform::concurrency::checkCancellation(stop);
            collectNextResult();
        }
    }

    std::vector<Token> tokens;
    if (chunkResults.size() == 1) {
        tokens = enforceMonotonicTimestamps(std::move(merged));
    } else if (chunkResults.size() > 1) {
        // Before the timestamps are evened out: the seam rule finds each token in its chunk's list.
        std::vector<std::vector<Token>> chunks;
        chunks.reserve(chunkResults.size());
        for (auto& result : chunkResults) {
            if (result) chunks.push_back(std::move(*result));
        }
        tokens = enforceMonotonicTimestamps(collapseSeamWordDuplicates(merged, chunks, *vocabulary));
        if (tokens.size() >= 2 && repairing) {
            // Runs after the threads are joined, so the calling manager is free to decode again.
            // With more than one chunk, folding has filled `tables`, and the threshold was set
            // under the same conditions.
            tokens = repairSeamGaps(tokens, manager, decoderLayers, ASRConstants::maxModelSamples,
                                    manager.config().seamGapRepairMinGapSeconds(), *speechRmsThreshold, tables->splice,
                                    *vocabulary, language, stop);
        }
    }
    return makeResult(tokens, manager, startTime);
}

// Splits the tokens into four parallel lists in which one index means one token. An empty token
// list is passed on like any other.
ASRResult ChunkProcessor::makeResult(const std::vector<Token>& tokens, const AsrManager& manager,
                                     Clock::time_point startTime) const {
    std::vector<std::int64_t> ids;
    std::vector<std::int64_t> timestamps;
    std::vector<float> confidences;
    std::vector<std::int64_t> durations;
    for (const auto& token : tokens) {
        ids.push_back(token.token);
        timestamps.push_back(token.timestamp);
        confidences.push_back(token.confidence);
        durations.push_back(token.duration);
    }
    const std::chrono::duration<double> processingTime = Clock::now() - startTime;

    ASRResult result;
    result.text = manager.convertTokensToText(ids);
    result.tokenTimings = manager.createTokenTimings(ids, timestamps, confidences, durations);
    result.confidence = manager.calculateConfidence(
        static_cast<std::int64_t>(ids.size()), platform::foundation::trimmingWhitespaceAndNewlines(result.text).empty(),
        confidences);
    // The length of the whole recording, including a silent tail that was not decoded: 480000
    // samples at a rate of 16000 give 30 seconds.
    result.duration = static_cast<double>(totalSamples) / static_cast<double>(manager.config().sampleRate());
    result.processingTime = processingTime.count();
    return result;
}

}  // namespace sonavox
