/*
 * Cuts a live audio stream into overlapping windows, passes each on for decoding and assembles the
 * transcript. streamAudio queues buffers; the task begun by startStreaming takes them out in run,
 * resamples them and appends the samples to a buffer from which windows are cut. Models must be
 * loaded before startStreaming, and finish closes the queue, waits for the task and returns the
 * text. mutex_ guards the state shared with callers, taskMutex_ the thread handle, and serializer_
 * orders the larger steps. Where they nest, the order is serializer_, taskMutex_, mutex_.
 */
#include "Sonavox/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.hpp"

#include <algorithm>

#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/CTC/CtcModels.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyBoostingSession.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "platform/Concurrency/CancellationError.hpp"
#include "platform/Foundation/NumberDescription.hpp"

namespace sonavox {

using platform::foundation::description;

namespace {

std::string joinedNonEmpty(const std::string& first, const std::string& second) {
    if (first.empty()) return second;
    if (second.empty()) return first;
    return first + " " + second;
}

std::string errorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        return exception.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace

SlidingWindowAsrManager::SlidingWindowAsrManager(SlidingWindowAsrConfig config)
    : SlidingWindowAsrManager(std::move(config), platform::concurrency::AsyncStream<AudioBuffer>::makeStream()) {}

// The counts come from config_ because the argument has been moved from, so config_ must be
// declared ahead of them. Nothing is validated here; startStreaming does that before the counts
// drive a loop.
SlidingWindowAsrManager::SlidingWindowAsrManager(SlidingWindowAsrConfig config, InputQueue input)
    : config_(std::move(config)),
      chunkSamples_(config_.chunkSamples()),
      leftSamples_(config_.leftContextSamples()),
      rightSamples_(config_.rightContextSamples()),
      input_(std::move(input.first)),
      inputBuilder_(std::move(input.second)) {
    logger_.info("Initialized SlidingWindowAsrManager with config: chunk=" + description(config_.chunkSeconds) +
                 "s left=" + description(config_.leftContextSeconds) + "s right=" +
                 description(config_.rightContextSeconds) + "s");
}

// cancel only asks the task to stop. The local jthread joins when it goes out of scope, after
// taskMutex_ is released and before the members, which the task uses through this, are destroyed.
SlidingWindowAsrManager::~SlidingWindowAsrManager() {
    cancel();
    std::jthread task;
    {
        std::lock_guard lock(taskMutex_);
        task = std::move(task_);
    }
}

std::string SlidingWindowAsrManager::volatileTranscript() const {
    std::lock_guard lock(mutex_);
    return volatileTranscript_;
}

std::string SlidingWindowAsrManager::confirmedTranscript() const {
    std::lock_guard lock(mutex_);
    return confirmedTranscript_;
}

AudioSource SlidingWindowAsrManager::source() const {
    std::lock_guard lock(mutex_);
    return audioSource_;
}

std::int64_t SlidingWindowAsrManager::processedChunks() const {
    std::lock_guard lock(mutex_);
    return processedChunks_;
}

std::int64_t SlidingWindowAsrManager::failedWindowCount() const {
    std::lock_guard lock(mutex_);
    return failedWindowCount_;
}

std::int64_t SlidingWindowAsrManager::bufferedSamples() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::int64_t>(sampleBuffer_.size());
}

std::shared_ptr<VocabularyBoostingSession> SlidingWindowAsrManager::vocabularyBoosting() const {
    std::lock_guard lock(mutex_);
    return vocabularyBoosting_;
}

void SlidingWindowAsrManager::setVocabularyBoosting(std::shared_ptr<VocabularyBoostingSession> session) {
    std::lock_guard lock(mutex_);
    vocabularyBoosting_ = std::move(session);
}

void SlidingWindowAsrManager::configureVocabularyBoosting(const CustomVocabularyContext& vocabulary,
                                                          const CtcModels& ctcModels,
                                                          const std::optional<VocabularyRescorer::Config>& config) {
    serializer_.run([&] {
        // Built before it is published, so a constructor that throws leaves the earlier session in
        // place.
        auto session = std::make_shared<VocabularyBoostingSession>(vocabulary, ctcModels, config);
        setVocabularyBoosting(std::move(session));
        const auto terms = vocabulary.terms.size();
        logger_.info("Vocabulary boosting configured with " + std::to_string(terms) +
                     " terms (isLargeVocab: " + (terms > 10 ? "true" : "false") + ")");
    });
}

void SlidingWindowAsrManager::loadModels(const std::optional<std::filesystem::path>& directory,
                                         const DownloadProgressHandler& progressHandler) {
    logger_.info("Loading ASR models...");
    const auto folder = AsrModels::download(directory, false, AsrModelVersion::v3, ParakeetEncoderPrecision::int8,
                                            progressHandler);
    loadModels(AsrModels::load(folder, std::nullopt, AsrModelVersion::v3, ParakeetEncoderPrecision::int8,
                               std::nullopt, progressHandler));
}

void SlidingWindowAsrManager::loadModels(const AsrModels& models) {
    serializer_.run([&] {
        logger_.info("Loading SlidingWindowAsrManager with provided models");
        auto engine = std::make_shared<AsrManager>(config_.asrConfig(), std::nullopt);
        {
            std::lock_guard lock(mutex_);
            asrManager_ = engine;
        }
        engine->loadModels(models);
        logger_.info("SlidingWindowAsrManager loaded successfully");
    });
}

// Reads asrManager_ without locking, so its callers hold mutex_. The fallback of 2 applies only
// while there is no engine.
std::int64_t SlidingWindowAsrManager::decoderLayers() const {
    return asrManager_ ? asrManager_->decoderLayerCount() : 2;
}

void SlidingWindowAsrManager::startStreaming(AudioSource source) {
    serializer_.run([&] {
        // Refuses a chunk under one sample, which the window loops rely on: they advance by the
        // chunk length, and a step of 0 would not move them forward.
        config_.validate();
        {
            std::lock_guard lock(mutex_);
            if (!asrManager_) throw ASRError::notInitialized();
        }
        std::lock_guard taskLock(taskMutex_);
        // taskRunning_ decides this rather than joinable(), because a task that has ended by
        // itself stays joinable until it is joined.
        if (taskRunning_) throw SlidingWindowAsrError::streamAlreadyExists(source);
        // Joining while serializer_ is held cannot deadlock here, since the task clears
        // taskRunning_ only after its last serialized step.
        if (task_.joinable()) task_.join();
        logger_.info("Starting sliding-window ASR engine for source: " + std::string(caseName(source)) + "...");
        {
            // The decoder state and tokens start afresh. Transcripts, processedChunks_, the sample
            // buffer and its positions are left alone; reset clears those.
            std::lock_guard lock(mutex_);
            audioSource_ = source;
            decoderState_.emplace(TdtDecoderState::make(decoderLayers()));
            accumulatedTokens_.clear();
            accumulatedTokenTimestamps_.clear();
            lastWindowRenderedLastWord_.reset();
            failedWindowCount_ = 0;
            lastWindowError_.reset();
        }
        taskError_ = nullptr;
        taskRunning_ = true;
        task_ = std::jthread([this](std::stop_token stop) {
            // An exception leaving the thread function would call std::terminate. It is kept in
            // taskError_ for finish to rethrow; the join there makes the write visible without a
            // lock.
            try {
                run(stop);
            } catch (...) {
                taskError_ = std::current_exception();
            }
            taskRunning_ = false;
        });
        logger_.info("Sliding-window ASR engine started successfully");
    });
}

void SlidingWindowAsrManager::streamAudio(AudioBuffer buffer) { inputBuilder_.yield(std::move(buffer)); }

SlidingWindowAsrManager::Updates SlidingWindowAsrManager::transcriptionUpdates() {
    auto [stream, continuation] = Updates::makeStream();
    std::lock_guard lock(mutex_);
    // The earlier sequence ends instead of leaving its reader waiting for ever.
    updateContinuation_ = std::move(continuation);
    return stream;
}

void SlidingWindowAsrManager::run(std::stop_token stop) {
    logger_.info("Recognition task started, waiting for audio...");
    while (!stop.stop_requested()) {
        const auto buffer = input_.next();
        if (!buffer || stop.stop_requested()) break;
        std::vector<float> samples;
        try {
            samples = audioConverter_.resampleBuffer(**buffer);
        } catch (const platform::concurrency::CancellationError&) {
            return;
        } catch (...) {
            if (stop.stop_requested()) return;
            // A buffer that cannot be converted is dropped and the loop goes on. For this kind the
            // recovery step only logs, so the decoder state is kept.
            const auto error = SlidingWindowAsrError::audioBufferProcessingFailed(std::current_exception());
            logger_.error("Audio buffer processing error: " + error.errorDescription());
            attemptErrorRecovery(std::make_exception_ptr(error));
            continue;
        }
        serializer_.run([&] { appendSamplesAndProcess(std::move(samples), stop); });
    }
    serializer_.run([&] { flushRemaining(stop); });
    logger_.info("Recognition task completed");
}

// Positions count samples from the start of the stream: bufferStartIndex_ is that of
// sampleBuffer_[0], nextWindowCenterStart_ that of the next chunk. With the default lengths the
// first window needs 208000 samples and covers [0, 208000), having no left context. The second has
// its chunk at 176000, waits for 384000 samples and covers [144000, 384000), 240000 in all.
void SlidingWindowAsrManager::appendSamplesAndProcess(std::vector<float> samples, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    sampleBuffer_.insert(sampleBuffer_.end(), samples.begin(), samples.end());
    while (bufferStartIndex_ + static_cast<std::int64_t>(sampleBuffer_.size()) >=
           nextWindowCenterStart_ + chunkSamples_ + rightSamples_) {
        const std::int64_t start = std::max<std::int64_t>(0, nextWindowCenterStart_ - leftSamples_);
        const std::int64_t end = nextWindowCenterStart_ + chunkSamples_ + rightSamples_;
        const std::int64_t from = std::max<std::int64_t>(0, start - bufferStartIndex_);
        const std::int64_t to = end - bufferStartIndex_;
        if (to > static_cast<std::int64_t>(sampleBuffer_.size()) || from >= to) break;
        // The window is copied and the lock released so that the getters can run during decoding.
        // reset cannot move the positions meanwhile, because it goes through serializer_ as this
        // step does.
        const std::vector<float> window(sampleBuffer_.begin() + from, sampleBuffer_.begin() + to);
        lock.unlock();
        processWindow(window, start, false, stop);
        lock.lock();
        nextWindowCenterStart_ += chunkSamples_;
        trimBuffer();
    }
}

// Handles what is left when the loop in run ends, without waiting for right context. If more than
// a chunk remains, a full chunk goes first and the rest follows.
void SlidingWindowAsrManager::flushRemaining(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (true) {
        const std::int64_t streamEnd = bufferStartIndex_ + static_cast<std::int64_t>(sampleBuffer_.size());
        if (nextWindowCenterStart_ >= streamEnd) return;
        const std::int64_t centre = std::min(streamEnd - nextWindowCenterStart_, chunkSamples_);
        const std::int64_t end = nextWindowCenterStart_ + centre;
        const bool isLast = end >= streamEnd;
        std::int64_t start = std::max<std::int64_t>(0, nextWindowCenterStart_ - leftSamples_);
        // The last window reaches further back, so a short tail has more audio in front of it.
        // With the defaults and a stream of 320000 samples, the chunk starts at 176000 and plain
        // left context would begin at 144000; here 320000 - 176000 - 32000 = 112000 is taken, a
        // window of 208000 samples.
        if (isLast) start = std::min(std::max<std::int64_t>(0, end - chunkSamples_ - leftSamples_), start);
        const std::int64_t from = std::max<std::int64_t>(0, start - bufferStartIndex_);
        const std::int64_t to = end - bufferStartIndex_;
        if (to > static_cast<std::int64_t>(sampleBuffer_.size()) || from >= to) return;
        const std::vector<float> window(sampleBuffer_.begin() + from, sampleBuffer_.begin() + to);
        lock.unlock();
        processWindow(window, start, isLast, stop);
        lock.lock();
        nextWindowCenterStart_ += centre;
        trimBuffer();
    }
}

// The caller holds mutex_. One chunk more than the left context is kept because the last window in
// flushRemaining can start up to a chunk earlier. With the defaults and the next chunk at 352000,
// samples from 144000 on stay. Erasing and raising bufferStartIndex_ belong together, or positions
// would no longer match the buffer.
void SlidingWindowAsrManager::trimBuffer() {
    const std::int64_t keepFrom = std::max<std::int64_t>(0, nextWindowCenterStart_ - leftSamples_ - chunkSamples_);
    const std::int64_t drop = keepFrom - bufferStartIndex_;
    if (drop > 0 && static_cast<std::int64_t>(sampleBuffer_.size()) >= drop) {
        sampleBuffer_.erase(sampleBuffer_.begin(), sampleBuffer_.begin() + drop);
        bufferStartIndex_ += drop;
    }
}

std::string SlidingWindowAsrManager::finish() {
    logger_.info("Finishing sliding-window ASR...");
    // Ends the wait for buffers in run; without it the join below would not return.
    inputBuilder_.finish();
    std::jthread task;
    {
        std::lock_guard lock(taskMutex_);
        task = std::move(task_);
    }
    // Joined with neither taskMutex_ nor serializer_ held: the task needs serializer_ for its
    // remaining windows, so joining inside it would deadlock. A second finish finds no task and
    // goes straight to the result.
    if (task.joinable()) {
        task.join();
        if (taskError_) {
            logger_.error("Recognition task failed: " + errorText(taskError_));
            std::rethrow_exception(taskError_);
        }
    }
    return serializer_.run([&] {
        std::lock_guard lock(mutex_);
        // A window error is thrown only while processedChunks_ is 0; otherwise failures are logged
        // and the text is still returned.
        if (processedChunks_ == 0 && lastWindowError_) {
            logger_.error("All " + std::to_string(failedWindowCount_) +
                          " window(s) failed to process; throwing last error instead of returning an empty transcript");
            throw *lastWindowError_;
        }
        if (failedWindowCount_ > 0) {
            logger_.warning(std::to_string(failedWindowCount_) +
                            " window(s) failed during streaming; transcript may be missing segments");
        }
        // Without a boosting session the accumulated tokens are turned into text in one go. With
        // one, or with no tokens or no engine, the confirmed and volatile transcripts are joined
        // instead.
        const std::string text = !vocabularyBoosting_ && !accumulatedTokens_.empty() && asrManager_
                                     ? asrManager_->convertTokensToText(accumulatedTokens_)
                                     : joinedNonEmpty(confirmedTranscript_, volatileTranscript_);
        logger_.info("Final transcription: " + std::to_string(text.size()) + " characters");
        return text;
    });
}

// Does not stop a running task; through serializer_ it takes its turn between buffers. The buffer
// and its two positions must be cleared together because they share one numbering. The engine and
// the boosting session are kept.
void SlidingWindowAsrManager::reset() {
    serializer_.run([&] {
        std::lock_guard lock(mutex_);
        volatileTranscript_.clear();
        confirmedTranscript_.clear();
        processedChunks_ = 0;
        failedWindowCount_ = 0;
        lastWindowError_.reset();
        sampleBuffer_.clear();
        bufferStartIndex_ = 0;
        nextWindowCenterStart_ = 0;
        if (asrManager_) decoderState_.emplace(TdtDecoderState::make(decoderLayers()));
        accumulatedTokens_.clear();
        accumulatedTokenTimestamps_.clear();
        lastWindowRenderedLastWord_.reset();
        logger_.info("SlidingWindowAsrManager reset for source: " + std::string(caseName(audioSource_)));
    });
}

// Does not wait for the task to end. next() in run is given no stop token, so closing the queue is
// what wakes a task waiting there.
void SlidingWindowAsrManager::cancel() {
    inputBuilder_.finish();
    {
        std::lock_guard lock(taskMutex_);
        task_.request_stop();
    }
    {
        std::lock_guard lock(mutex_);
        if (updateContinuation_) {
            updateContinuation_->finish();
            updateContinuation_.reset();
        }
    }
    logger_.info("SlidingWindowAsrManager cancelled");
}

void SlidingWindowAsrManager::cleanup() {
    cancel();
    serializer_.run([&] {
        std::shared_ptr<AsrManager> engine;
        {
            std::lock_guard lock(mutex_);
            engine = std::exchange(asrManager_, nullptr);
        }
        if (engine) engine->cleanup();
        logger_.info("SlidingWindowAsrManager resources cleaned up");
    });
}

// Rethrows the error to choose by its type. Of the kinds listed only modelProcessingFailed
// rebuilds the decoder state; an exception of another type does so too. Call it without mutex_,
// which resetDecoderForRecovery takes itself.
void SlidingWindowAsrManager::attemptErrorRecovery(const std::exception_ptr& error) {
    logger_.warning("Attempting error recovery for: " + errorText(error));
    try {
        std::rethrow_exception(error);
    } catch (const SlidingWindowAsrError& windowError) {
        using Kind = SlidingWindowAsrError::Kind;
        switch (windowError.kind()) {
            case Kind::streamAlreadyExists: logger_.error("Stream already exists - cannot recover automatically"); break;
            case Kind::audioBufferProcessingFailed: logger_.info("Recovering from audio buffer error"); break;
            case Kind::audioConversionFailed: logger_.info("Recovering from audio conversion error"); break;
            case Kind::modelProcessingFailed:
                logger_.info("Recovering from model processing error - resetting decoder state");
                resetDecoderForRecovery();
                break;
            case Kind::invalidConfiguration: logger_.error("Configuration error cannot be recovered automatically"); break;
            case Kind::modelsNotLoaded: logger_.error("Models not loaded - cannot recover automatically"); break;
            case Kind::bufferOverflow: logger_.info("Buffer overflow handled automatically"); break;
        }
    } catch (...) {
        resetDecoderForRecovery();
    }
}

void SlidingWindowAsrManager::resetDecoderForRecovery() {
    std::lock_guard lock(mutex_);
    if (!asrManager_) return;
    decoderState_.emplace(TdtDecoderState::make(decoderLayers()));
    logger_.info("Successfully reset decoder state during error recovery");
}

// Samples already trimmed count too: bufferStartIndex_ 144000 with 240000 buffered gives 384000 /
// 16000 = 24 s.
double SlidingWindowAsrManager::receivedSeconds() const {
    return static_cast<double>(bufferStartIndex_ + static_cast<std::int64_t>(sampleBuffer_.size())) / 16000.0;
}

std::vector<std::int64_t> SlidingWindowAsrManager::applyGlobalFrameOffset(const std::vector<std::int64_t>& frames,
                                                                          std::int64_t windowStartSample) {
    // The division drops the remainder: a window starting at sample 144000 gets offset 112 (from
    // 112.5), so frame 3 becomes 115. A start below 1280 leaves the frames as they are.
    const std::int64_t offset = windowStartSample / 1280;
    if (frames.empty() || offset == 0) return frames;
    std::vector<std::int64_t> global;
    global.reserve(frames.size());
    for (const auto frame : frames) global.push_back(frame + offset);
    return global;
}

std::string SlidingWindowAsrManager::appendingVolatile(const std::string& current, const std::string& addition) {
    return joinedNonEmpty(current, addition);
}

}  // namespace sonavox
