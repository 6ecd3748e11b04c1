/*
 * Feeds audio through an LS-EEND model in whole chunks and collects the speaker probabilities in a
 * timeline. Audio is queued in the provider, then step runs the ready chunks through the model and
 * hands their results to the timeline in one batch. Live processing, whole recordings, finalizing
 * and enrolment all go through step. framesFedToModel_ decides which output frames are dropped as
 * warm-up, so it goes back to 0 whenever a new stream begins. A model must be adopted, by a
 * constructor or initialize, before audio can be queued.
 */
#include "Sonavox/Diarizer/LS-EEND/LSEENDDiarizer.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "Sonavox/Diarizer/LS-EEND/LSEENDError.hpp"
#include "platform/Concurrency/CancellationError.hpp"

namespace sonavox {
namespace {

// The model's slot count and frame duration replace the caller's values, because the timeline has
// to read the probabilities in the layout the model produces. The other settings stay as given.
DiarizerTimelineConfig forModel(std::optional<DiarizerTimelineConfig> config, const LSEENDMetadata& metadata) {
    auto result = config.value_or(DiarizerTimelineConfig::default_(1, 0.1f));
    result.numSpeakers = metadata.maxSpeakers;
    result.frameDurationSeconds = metadata.frameDurationSeconds;
    return result;
}

}  // namespace

LSEENDDiarizer::LSEENDDiarizer(std::optional<DiarizerTimelineConfig> timelineConfig)
    : timelineConfig_(timelineConfig.value_or(DiarizerTimelineConfig::default_(1, 0.1f))),
      timeline_(std::make_shared<DiarizerTimeline>(timelineConfig_)) {}

LSEENDDiarizer::LSEENDDiarizer(std::shared_ptr<const LSEENDModel> model,
                               std::optional<DiarizerTimelineConfig> timelineConfig)
    : timelineConfig_(forModel(timelineConfig, model->metadata())) {
    session_ = std::make_unique<LSEENDFeatureProvider>(model->metadata());
    timeline_ = std::make_shared<DiarizerTimeline>(timelineConfig_);
    const auto& metadata = model->metadata();
    targetSampleRate_ = metadata.sampleRate;
    modelFrameHz_ = 1.0 / static_cast<double>(metadata.frameDurationSeconds);
    numSpeakers_ = metadata.maxSpeakers;
    model_ = std::move(model);
}

LSEENDDiarizer::LSEENDDiarizer(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                               std::optional<DiarizerTimelineConfig> timelineConfig)
    : LSEENDDiarizer(std::shared_ptr<const LSEENDModel>(LSEENDModel::loadFromHuggingFace(
                         variant, stepSize, std::nullopt, platform::coreml::MLComputeUnits::cpuOnly)),
                     std::move(timelineConfig)) {}

void LSEENDDiarizer::initialize(std::shared_ptr<const LSEENDModel> model) {
    // Built before any member changes, so if the provider cannot be constructed the previous model
    // and session stay in use.
    auto session = std::make_unique<LSEENDFeatureProvider>(model->metadata());
    const auto& metadata = model->metadata();
    // Starts from the current configuration, so the caller's other settings survive a change of
    // model.
    timelineConfig_ = forModel(timelineConfig_, metadata);
    timeline_ = std::make_shared<DiarizerTimeline>(timelineConfig_);
    targetSampleRate_ = metadata.sampleRate;
    modelFrameHz_ = 1.0 / static_cast<double>(metadata.frameDurationSeconds);
    numSpeakers_ = metadata.maxSpeakers;
    session_ = std::move(session);
    model_ = std::move(model);
    framesFedToModel_ = 0;
    finalized_ = false;
}

void LSEENDDiarizer::initialize(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                                const std::optional<std::filesystem::path>& cacheDirectory,
                                platform::coreml::MLComputeUnits computeUnits,
                                const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    initialize(std::shared_ptr<const LSEENDModel>(
        LSEENDModel::loadFromHuggingFace(variant, stepSize, cacheDirectory, computeUnits, progressHandler, stop)));
}

std::int64_t LSEENDDiarizer::numFramesProcessed() const { return timeline_->numFinalizedFrames(); }

void LSEENDDiarizer::requireSession() const {
    if (!session_ || !model_) throw LSEENDError::notInitialized();
}

void LSEENDDiarizer::addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) {
    if (samples.empty()) return;
    if (!session_) throw LSEENDError::notInitialized();
    // Eager preprocessing turns whole audio chunks into mel frames now, so readyChunks already
    // counts them when step works out its total.
    session_->enqueueAudio(samples, sourceSampleRate, true);
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::step(bool recordFrames, const ProgressCallback& progressCallback,
                                                           const std::stop_token& stop) {
    requireSession();
    const auto& metadata = model_->metadata();
    // Input samples one chunk advances by, used only for progress. With hopLength 80, subsampling
    // 10 and chunkSize 5 that is 4000 samples.
    const std::int64_t samplesPerChunk = metadata.hopLength * metadata.subsampling * metadata.chunkSize;
    const std::int64_t total = session_->readyChunks() * samplesPerChunk;
    std::vector<float> predictions;
    // Moves the predictions out, so it is called once per step: either after the loop or from the
    // catch block. Without predictions the timeline is left alone.
    const auto deliver = [&]() -> std::optional<DiarizerTimelineUpdate> {
        if (predictions.empty()) return std::nullopt;
        return timeline_->addPredictions(std::move(predictions), {});
    };
    std::int64_t chunks = 0;
    try {
        while (true) {
            // Checked before a chunk leaves the queue, so a cancelled run keeps its remaining
            // chunks for a later call.
            platform::concurrency::checkCancellation(stop);
            // The provider owns this input and fills the same object again on the next call, so
            // the prediction has to be finished before then.
            auto* input = session_->emitNextChunk();
            if (!input) break;
            if (recordFrames) {
                // Spreads the convDelay dropped frames over as many chunks as they need. With
                // chunkSize 5 and convDelay 9, the first chunk drops 5 frames, the second 4 and
                // later ones none. This replaces the warm-up count the provider set.
                input->warmupFrames =
                    std::max<std::int64_t>(0, std::min(metadata.chunkSize, metadata.convDelay - framesFedToModel_));
                // Counted before the prediction, because the chunk has left the queue even if
                // predict throws.
                framesFedToModel_ += metadata.chunkSize;
            }
            const auto probabilities = model_->predict(*input);
            predictions.insert(predictions.end(), probabilities.begin(), probabilities.end());
            ++chunks;
            if (progressCallback) progressCallback(chunks * samplesPerChunk, total, chunks);
        }
    } catch (...) {
        // Chunks that finished before the failure have already advanced the stream, so their
        // frames must reach the timeline or later frames would sit too early in it.
        deliver();
        throw;
    }
    return deliver();
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::process() { return process(std::stop_token()); }

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::process(std::stop_token stop) { return step(true, {}, stop); }

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::process(std::span<const float> samples,
                                                              std::optional<double> sourceSampleRate) {
    addAudio(samples, sourceSampleRate);
    // Still runs when samples is empty, so chunks queued earlier are processed, and without a
    // model this is where notInitialized is thrown.
    return step(true, {}, {});
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::finalizeSession() {
    if (finalized_) return std::nullopt;
    if (!session_) throw LSEENDError::notInitialized();
    // The silence pushes the last real audio through the model's context and delay. Without it the
    // closing frames would never come out.
    session_->drainRightContextWithSilence(true);
    auto update = step(true, {}, {});
    timeline_->finalize();
    // Set last, so when step throws the session still counts as open and the call can be repeated.
    finalized_ = true;
    return update;
}

std::shared_ptr<DiarizerTimeline> LSEENDDiarizer::startWholeRecording(std::optional<bool> keepingEnrolledSpeakers) {
    requireSession();
    // Right after an enrolment the timeline has speakers but no segments, so by default they are
    // kept. A timeline that already holds segments starts afresh.
    const bool keep = keepingEnrolledSpeakers.value_or(!timeline_->hasSegments());
    // Kept speakers are only worth keeping with the model state that knows their voices.
    if (keep) {
        session_->resetKeepingState();
    } else {
        session_->reset();
    }
    framesFedToModel_ = 0;
    finalized_ = false;
    timeline_->reset(keep);
    return timeline_;
}

std::shared_ptr<DiarizerTimeline> LSEENDDiarizer::finishWholeRecording(bool finalizeOnCompletion,
                                                                       const ProgressCallback& progressCallback,
                                                                       const std::stop_token& stop) {
    requireSession();
    // Without finalizing, no silence is added, and audio short of a whole chunk stays queued for
    // later calls.
    if (finalizeOnCompletion) session_->drainRightContextWithSilence(true);
    step(true, progressCallback, stop);
    if (finalizeOnCompletion) {
        timeline_->finalize();
        finalized_ = true;
    }
    return timeline_;
}

std::shared_ptr<DiarizerTimeline> LSEENDDiarizer::processComplete(std::span<const float> samples,
                                                                  std::optional<double> sourceSampleRate,
                                                                  std::optional<bool> keepingEnrolledSpeakers,
                                                                  bool finalizeOnCompletion,
                                                                  const ProgressCallback& progressCallback,
                                                                  std::stop_token stop) {
    // Has to come before the audio is queued, because it empties the provider's queues.
    startWholeRecording(keepingEnrolledSpeakers);
    addAudio(samples, sourceSampleRate);
    return finishWholeRecording(finalizeOnCompletion, progressCallback, stop);
}

std::shared_ptr<DiarizerTimeline> LSEENDDiarizer::processComplete(const std::filesystem::path& audioFile,
                                                                  std::optional<bool> keepingEnrolledSpeakers,
                                                                  bool finalizeOnCompletion,
                                                                  const ProgressCallback& progressCallback,
                                                                  std::stop_token stop) {
    // Also checks that a model is loaded, which the direct use of session_ below relies on.
    startWholeRecording(keepingEnrolledSpeakers);
    session_->enqueueAudioFile(audioFile);
    return finishWholeRecording(finalizeOnCompletion, progressCallback, stop);
}

void LSEENDDiarizer::reset() {
    if (session_) session_->reset();
    framesFedToModel_ = 0;
    finalized_ = false;
    // Drops the speakers as well as the segments. The model stays loaded, so new audio can follow
    // at once.
    timeline_->reset(false);
}

// timeline_ and timelineConfig_ are left in place, so old results can still be read and a later
// initialize builds on the same settings.
void LSEENDDiarizer::cleanup() {
    if (session_) session_->reset();
    framesFedToModel_ = 0;
    finalized_ = false;
    model_.reset();
    session_.reset();
    modelFrameHz_.reset();
    numSpeakers_.reset();
    targetSampleRate_.reset();
}

std::shared_ptr<DiarizerSpeaker> LSEENDDiarizer::enrollSpeaker(std::span<const float> audio,
                                                               std::optional<double> sourceSampleRate,
                                                               std::optional<std::string> name,
                                                               bool overwritingAssignedSpeakerName) {
    if (!session_) throw LSEENDError::notInitialized();
    // Taken before the stream is drained, so a rollback also brings back audio that was still
    // waiting in the queues.
    auto providerSnapshot = session_->takeSnapshot();
    const auto timelineSnapshot = timeline_->takeSnapshot();
    const auto saved = framesFedToModel_;
    bool restored = false;
    const auto restore = [&] {
        // restore moves the provider snapshot away, so a second run, from the catch block after an
        // exception on an early return, must do nothing.
        if (restored) return;
        restored = true;
        session_->rollback(std::move(providerSnapshot), false);
        timeline_->rollback(timelineSnapshot, false);
        framesFedToModel_ = saved;
    };
    if (timeline_->hasSegments()) {
        logger_.warning("Enrolling speaker mid session. The timeline will be reset if successful.");
    }
    try {
        // Pushes earlier audio all the way out first, so its delayed frames are not taken for the
        // voice being enrolled.
        session_->drainRightContextWithSilence(true);
        step(true, {}, {});
        // Slots already taken: named ones when a name is given, any speaker's otherwise.
        std::set<std::int64_t> known;
        for (const auto& [slot, speaker] : timeline_->speakers()) {
            if (!name || speaker->name()) known.insert(slot);
        }
        // Conversion waits for the drain below, which turns the sample and its trailing silence
        // into mel frames together.
        session_->enqueueAudio(audio, sourceSampleRate, false);
        session_->drainRightContextWithSilence(true);
        // These frames are not added to framesFedToModel_, since they belong to the sample and not
        // to a recording.
        const auto update = step(false, {}, {});
        if (!update || update->finalizedSegments.empty()) {
            restore();
            return nullptr;
        }
        std::map<std::int64_t, float> weights;
        for (const auto* segments : {&update->finalizedSegments, &update->tentativeSegments}) {
            for (const auto& segment : *segments) {
                // Weighs a slot by activity times length, summed over its segments. A segment with
                // activity 0.8 from frame 10 to 60 adds 40.
                weights[segment.speakerIndex] += segment.activity * static_cast<float>(segment.endFrame - segment.startFrame);
            }
        }
        std::optional<std::pair<std::int64_t, float>> best;
        for (const auto& [slot, weight] : weights) {
            if (!best) {
                best = {slot, weight};
                continue;
            }
            const bool candidateKnown = known.contains(slot), bestKnown = known.contains(best->first);
            // A slot outside known beats any known one whatever its weight; within the same group
            // the heavier wins. With slot 0 known, weights {0: 40, 2: 10} choose slot 2. The map
            // runs in slot order and the comparison is strict, so a tie keeps the lower slot.
            const bool better = known.empty()      ? weight > best->second
                                : !candidateKnown  ? bestKnown || weight > best->second
                                                   : bestKnown && weight > best->second;
            if (better) best = {slot, weight};
        }
        if (!best) {
            restore();
            return nullptr;
        }
        // A named slot is refused unless overwriting, whether a name is given or not.
        const auto speakers = timeline_->speakers();
        const auto existing = speakers.find(best->first);
        // Named slots are in known in both modes, so one gets this far only when the sample was
        // heard in no unknown slot.
        const bool named = existing != speakers.end() && existing->second->name();
        if (named && !overwritingAssignedSpeakerName) {
            restore();
            return nullptr;
        }
        auto speaker = timeline_->upsertSpeaker(name, best->first);
        if (!speaker) {
            restore();
            return nullptr;
        }
        // Clears the sample's segments but keeps the speakers. The provider is not reset, since
        // its model state now carries the enrolled voice.
        timeline_->reset(true);
        // Makes the next recording drop its first convDelay output frames, which still belong to
        // the silence after the sample.
        framesFedToModel_ = 0;
        return speaker;
    } catch (...) {
        restore();
        throw;
    }
}

}  // namespace sonavox
