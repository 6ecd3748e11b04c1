/*
 * Drives audio through the Sortformer model and keeps the timeline in step with it. Streaming
 * calls pull chunks from the front end, whole recordings pull them from a feature loader, and both
 * pass each chunk through the same model and state update step, which reads and advances the
 * shared streaming state. Chunks must therefore run in order, one at a time, under the lock.
 * Confirmed frames accumulate during a call, while tentative ones are replaced by those of the
 * next chunk. Models must be set by an initialize call before any processing.
 */
#include "Sonavox/Diarizer/Sortformer/SortformerDiarizer.hpp"

#include <algorithm>
#include <iostream>

#include "Sonavox/Diarizer/Sortformer/SortformerError.hpp"
#include "Sonavox/Diarizer/Sortformer/SortformerFeatureLoader.hpp"
#include "Sonavox/Shared/AudioConverter.hpp"
#include "platform/Concurrency/CancellationError.hpp"
#include "platform/Foundation/Numbers.hpp"

namespace sonavox {
namespace {

constexpr std::int64_t numSpeakers = SortformerConfig::numSpeakers;
constexpr std::int64_t subsampling = SortformerConfig::subsamplingFactor;

// Replaces the caller's slot count and frame duration, so that timeline frame indices stand for
// the same times and speakers as the model's output.
DiarizerTimelineConfig forModel(DiarizerTimelineConfig timelineConfig, const SortformerConfig& config) {
    timelineConfig.numSpeakers = numSpeakers;
    timelineConfig.frameDurationSeconds = config.frameDurationSeconds();
    return timelineConfig;
}

void append(std::vector<float>& to, const std::vector<float>& values) { to.insert(to.end(), values.begin(), values.end()); }

// Predictions are frame-major with four values per frame: 24 values are 6 frames.
std::int64_t frames(const std::vector<float>& predictions) {
    return static_cast<std::int64_t>(predictions.size()) / numSpeakers;
}

}  // namespace

// Members are initialised in their declaration order, which puts `config_` and `logger_` ahead of
// the members built from them.
SortformerDiarizer::SortformerDiarizer(SortformerConfig config, DiarizerTimelineConfig timelineConfig)
    : config_(std::move(config)),
      logger_("SortformerDiarizerPipeline"),
      stateUpdater_(config_),
      timeline_(std::make_shared<DiarizerTimeline>(forModel(timelineConfig, config_))),
      state_(config_),
      frontEnd_(config_, logger_) {}

void SortformerDiarizer::initialize(const std::filesystem::path& mainModelPath,
                                    std::optional<platform::coreml::MLComputeUnits> computeUnits) {
    logger_.info("Initializing Sortformer diarizer (combined pipeline mode)");
    // Loading runs before the lock is taken, so other calls are not blocked by it, and a throw
    // here leaves the models and session untouched.
    auto models = SortformerModels::load(config_, mainModelPath, computeUnits);
    validateConfigMatch(models);
    // Read now because `models` is moved from below.
    const double duration = models.compilationDuration();
    {
        const std::lock_guard guard(lock_);
        models_ = std::move(models);
        // The cache and FIFO of the previous session must not be fed to the new model, so the
        // state starts afresh together with the buffers and the timeline.
        state_ = SortformerStreamingState(config_);
        resetBuffersLocked(false);
    }
    logger_.info("Sortformer initialized in " + platform::foundation::formatFixed(duration, 2) + "s");
}

void SortformerDiarizer::initialize(SortformerModels models) {
    validateConfigMatch(models);
    const std::lock_guard guard(lock_);
    models_ = std::move(models);
    state_ = SortformerStreamingState(config_);
    resetBuffersLocked(false);
    logger_.info("Sortformer initialized with pre-loaded models");
}

// A mismatch is logged as an error but does not stop initialisation. Models without an embedded
// configuration are accepted without a comparison.
void SortformerDiarizer::validateConfigMatch(const SortformerModels& models) const {
    const auto model = models.embeddedConfig();
    if (!model) return;
    const SortformerModels::EmbeddedConfig ours{config_.chunkLen, config_.chunkLeftContext, config_.chunkRightContext,
                                                config_.fifoLen, config_.spkcacheLen};
    if (*model == ours) return;
    const auto describe = [](const SortformerModels::EmbeddedConfig& c) {
        return "chunkLen=" + std::to_string(c.chunkLen) + ", leftCtx=" + std::to_string(c.chunkLeftContext) +
               ", rightCtx=" + std::to_string(c.chunkRightContext) + ", fifoLen=" + std::to_string(c.fifoLen) +
               ", spkcacheLen=" + std::to_string(c.spkcacheLen);
    };
    logger_.error("Sortformer config mismatch \u2014 diarizer config does not match the loaded model. This produces "
                  "incorrect and much slower diarization (issue #726). diarizer(" +
                  describe(ours) + ") vs model(" + describe(*model) +
                  "). Construct SortformerDiarizer with the SortformerConfig matching the model variant.");
}

bool SortformerDiarizer::isAvailable() const {
    const std::lock_guard guard(lock_);
    return models_.has_value();
}

std::int64_t SortformerDiarizer::numFramesProcessed() const {
    const std::lock_guard guard(lock_);
    return numFramesProcessed_;
}

std::optional<double> SortformerDiarizer::modelFrameHz() const {
    // 1 / 0.08 gives about 12.5 frames per second. No lock is needed because `config_` is const.
    return 1.0 / static_cast<double>(config_.frameDurationSeconds());
}

std::shared_ptr<DiarizerTimeline> SortformerDiarizer::timeline() const {
    const std::lock_guard guard(lock_);
    // Callers share the live timeline object with the diarizer, so later processing and resets
    // show through the returned pointer.
    return timeline_;
}

SortformerStreamingState SortformerDiarizer::state() const {
    const std::lock_guard guard(lock_);
    return state_;
}

// Reads `models_` without locking, so the caller must already hold `lock_`.
void SortformerDiarizer::requireModels() const {
    if (!models_) throw SortformerError::notInitialized();
}

// The caller must hold `lock_`. `state_` is deliberately left to the caller, since processing a
// whole recording may need to keep the enrolled voices in it while everything else restarts.
void SortformerDiarizer::resetBuffersLocked(bool keepingSpeakers) {
    frontEnd_.reset();
    diarizerChunkIndex_ = 0;
    numFramesProcessed_ = 0;
    finalized_ = false;
    timeline_->reset(keepingSpeakers);
}

void SortformerDiarizer::addAudio(std::span<const float> samples) {
    const std::lock_guard guard(lock_);
    frontEnd_.appendAudio(samples);
}

void SortformerDiarizer::addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) {
    // Resampling happens before the lock is taken, so a long input does not hold up other calls.
    const auto normalized = SortformerStreamingFrontEnd::normalizeSamples(samples, sourceSampleRate);
    const std::lock_guard guard(lock_);
    frontEnd_.appendAudio(normalized);
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::process() { return process(std::stop_token()); }

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::process(std::stop_token stop) {
    const std::lock_guard guard(lock_);
    return processLocked(stop);
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::process(std::span<const float> samples,
                                                                  std::optional<double> sourceSampleRate) {
    const auto normalized = SortformerStreamingFrontEnd::normalizeSamples(samples, sourceSampleRate);
    const std::lock_guard guard(lock_);
    // The append reports false when the front end refuses the samples; no chunk is run in that
    // case.
    if (!frontEnd_.appendAudio(normalized)) return std::nullopt;
    return processLocked(std::stop_token());
}

SortformerDiarizer::ChunkOutput SortformerDiarizer::runChunk(std::span<const float> mel, std::int64_t melLength,
                                                             std::int64_t leftOffset, std::int64_t rightOffset) {
    // The model must see the speaker cache and FIFO as the previous chunk left them; the update
    // below then advances `state_` for the next chunk. Running a chunk twice or out of order would
    // corrupt that history.
    const auto output = models_->runMainModel(mel, melLength, state_.spkcache, state_.spkcacheLength, state_.fifo,
                                              state_.fifoLength, config_);
    // Only the valid embedding frames reach the state updater.
    const auto valid = std::clamp<std::int64_t>(output.chunkLength * SortformerConfig::preEncoderDims, 0,
                                                static_cast<std::int64_t>(output.chunkEmbeddings.size()));
    const std::span<const float> embeddings(output.chunkEmbeddings.data(), static_cast<std::size_t>(valid));
    // Contexts in output frames: the left one rounded to nearest, a partial right one counts whole.
    auto result = stateUpdater_.streamingUpdate(state_, embeddings, output.predictions,
                                                (leftOffset + subsampling / 2) / subsampling,
                                                (rightOffset + subsampling - 1) / subsampling);
    return {std::move(result.confirmed), std::move(result.tentative)};
}

// The caller must hold `lock_`. All chunks that are ready are merged into a single timeline
// update.
std::optional<DiarizerTimelineUpdate> SortformerDiarizer::processLocked(const std::stop_token& stop) {
    requireModels();
    std::vector<float> confirmed, tentative;
    // Runs on both the normal and the failing path. The chunk starts at the current
    // `numFramesProcessed_`, so the counter may advance only after the chunk is built, and only by
    // the confirmed frames; the tentative ones will be counted once confirmed.
    const auto deliver = [&]() -> std::optional<DiarizerTimelineUpdate> {
        if (confirmed.empty()) return std::nullopt;
        const DiarizerChunkResult chunk{numFramesProcessed_, confirmed, frames(confirmed), tentative, frames(tentative)};
        auto update = timeline_->addChunk(chunk);
        numFramesProcessed_ += chunk.finalizedFrameCount;
        return update;
    };
    try {
        while (const auto chunk = frontEnd_.nextChunk()) {
            // Checked before the model runs, so a stop request takes effect between chunks, not
            // within one.
            platform::concurrency::checkCancellation(stop);
            auto output = runChunk(chunk->mel, chunk->melLength, chunk->leftOffset, chunk->rightOffset);
            // Consumed only after the chunk has run, so a cancellation or model failure leaves it
            // in the front end to be offered again.
            frontEnd_.consume(*chunk);
            ++diarizerChunkIndex_;
            append(confirmed, output.confirmed);
            // Replaced, not appended: the later chunk supersedes the earlier one's right context,
            // and keeping both would show the same stretch of audio twice.
            tentative = std::move(output.tentative);
        }
    } catch (...) {
        // `state_` has already moved past the finished chunks and they are consumed, so their
        // frames could not be produced again if they were dropped here.
        deliver();
        throw;
    }
    return deliver();
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::finalizeSession() { return finalizeSession(std::stop_token()); }

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::finalizeSession(std::stop_token stop) {
    const std::lock_guard guard(lock_);
    requireModels();
    // A repeated call does nothing until a reset or a new session clears the flag.
    if (finalized_) return std::nullopt;
    // Must precede the loop: closing lets the front end hand out the last partial chunk, which it
    // would otherwise hold back for more audio.
    frontEnd_.close();
    std::vector<float> all;
    // Empty means that no chunk ran, which differs from a chunk that ran without tentative frames.
    // In the first case the tentative frames already on the timeline are the ones to confirm; in
    // the second there are none to add.
    std::optional<std::vector<float>> last;
    try {
        while (const auto chunk = frontEnd_.nextChunk()) {
            platform::concurrency::checkCancellation(stop);
            auto output = runChunk(chunk->mel, chunk->melLength, chunk->leftOffset, chunk->rightOffset);
            frontEnd_.consume(*chunk);
            ++diarizerChunkIndex_;
            append(all, output.confirmed);
            last = std::move(output.tentative);
        }
    } catch (...) {
        // The finished chunks are stored with their right context still tentative. `finalized_`
        // stays false, so a later call can carry on with the chunks that remain buffered.
        if (!all.empty()) {
            timeline_->addPredictions(all, last.value_or(std::vector<float>()));
            numFramesProcessed_ += frames(all);
        }
        throw;
    }
    // The right context of the last chunk is final now that nothing follows it.
    append(all, last ? *last : timeline_->tentativePredictions());
    std::optional<DiarizerTimelineUpdate> update;
    if (!all.empty()) {
        // The tentative argument is empty because every remaining frame has been moved into `all`,
        // and the counter below therefore includes them.
        update = timeline_->addPredictions(all, {});
        numFramesProcessed_ += frames(all);
    }
    // Also reached when there was nothing to add, so a session without audio is closed too.
    timeline_->finalize();
    finalized_ = true;
    return update;
}

std::shared_ptr<DiarizerTimeline> SortformerDiarizer::processComplete(std::span<const float> samples,
                                                                      std::optional<double> sourceSampleRate,
                                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                                      bool finalizeOnCompletion,
                                                                      const ProgressCallback& progressCallback,
                                                                      std::stop_token stop) {
    const auto normalized = SortformerStreamingFrontEnd::normalizeSamples(samples, sourceSampleRate);
    const std::lock_guard guard(lock_);
    return processCompleteInternal(normalized, keepingEnrolledSpeakers, finalizeOnCompletion, progressCallback, stop);
}

std::shared_ptr<DiarizerTimeline> SortformerDiarizer::processComplete(const std::filesystem::path& audioFile,
                                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                                      bool finalizeOnCompletion,
                                                                      const ProgressCallback& progressCallback,
                                                                      std::stop_token stop) {
    // Reading and resampling to 16000 Hz are done before the lock is taken, and a file error
    // leaves the session as it was.
    const auto samples =
        AudioConverter(static_cast<double>(SortformerConfig::sampleRate)).resampleAudioFile(audioFile);
    const std::lock_guard guard(lock_);
    return processCompleteInternal(samples, keepingEnrolledSpeakers, finalizeOnCompletion, progressCallback, stop);
}

std::shared_ptr<DiarizerTimeline> SortformerDiarizer::processCompleteInternal(
    std::span<const float> samples, std::optional<bool> keepingEnrolledSpeakers, bool finalizeOnCompletion,
    const ProgressCallback& progressCallback, const std::stop_token& stop) {
    // Checked before anything is reset, so a call without models does not destroy the current
    // session. The caller must hold `lock_`.
    requireModels();
    // Nothing streamed or processed since the last reset: the model state holds at most enrolled voices.
    const bool keep = keepingEnrolledSpeakers.value_or(frontEnd_.realSamplesReceived() == 0 && diarizerChunkIndex_ == 0);
    // `keep` has to be worked out before the buffers are reset, because the reset clears the chunk
    // index it depends on. When speakers are kept, the cache carries their voices into the first
    // chunk of the recording.
    if (!keep) state_ = SortformerStreamingState(config_);
    resetBuffersLocked(keep);
    SortformerFeatureLoader loader(config_, samples);
    std::vector<float> confirmed, tentative;
    std::int64_t chunks = 0;
    const auto total = static_cast<std::int64_t>(samples.size());
    // Replaces the timeline content in one go instead of adding to it. Unlike the streaming path,
    // the frame count here includes the tentative frames, whether or not the timeline is
    // completed.
    const auto rebuild = [&](bool isComplete) {
        const auto count = frames(confirmed) + frames(tentative);
        timeline_->rebuild(confirmed, tentative, keep, isComplete);
        numFramesProcessed_ = count;
    };
    try {
        while (const auto chunk = loader.next()) {
            platform::concurrency::checkCancellation(stop);
            auto output = runChunk(chunk->chunkFeatures, chunk->chunkLength, chunk->leftOffset, chunk->rightOffset);
            append(confirmed, output.confirmed);
            tentative = std::move(output.tentative);
            ++chunks;
            ++diarizerChunkIndex_;
            if (progressCallback) {
                // With the default chunk of 6 each chunk advances 48 * 160 = 7680 samples. For
                // 16000 samples the third chunk would reach 23040, so the value is capped at the
                // total. The callback runs with `lock_` held and must not call a method of this
                // diarizer that takes it.
                progressCallback(std::min(total, diarizerChunkIndex_ * config_.coreFrames() * SortformerConfig::melStride),
                                 total, chunks);
            }
        }
    } catch (...) {
        // The frames gathered so far are kept, but the timeline is not marked complete; the
        // exception then goes on to the caller.
        rebuild(false);
        throw;
    }
    // Without finalizing, the last right context stays tentative on the timeline.
    rebuild(finalizeOnCompletion);
    if (config_.debugMode) {
        std::cout << "[DEBUG] Phase 2 complete: diarizerChunks=" << diarizerChunkIndex_
                  << ", totalProbs=" << confirmed.size() + tentative.size() << ", totalFrames=" << numFramesProcessed_
                  << std::endl;
    }
    return timeline_;
}

void SortformerDiarizer::reset() {
    const std::lock_guard guard(lock_);
    // Enrolled voices live in this state, so a reset forgets them, and the timeline drops its
    // speakers to match. The loaded models stay in place for the next session.
    state_ = SortformerStreamingState(config_);
    resetBuffersLocked(false);
    logger_.debug("Sortformer state reset");
}

void SortformerDiarizer::cleanup() {
    const std::lock_guard guard(lock_);
    // From here on processing throws the not-initialized error until models are set again. Buffers
    // and timeline are cleared under the same lock, so no other call can run against a
    // half-released session.
    models_.reset();
    state_.cleanup();
    resetBuffersLocked(false);
    logger_.info("Sortformer resources cleaned up");
}

}  // namespace sonavox
