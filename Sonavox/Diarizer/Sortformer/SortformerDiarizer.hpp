#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "Sonavox/Diarizer/Diarizer.hpp"
#include "Sonavox/Diarizer/DiarizerTimelineConfig.hpp"
#include "Sonavox/Diarizer/Sortformer/SortformerConfig.hpp"
#include "Sonavox/Diarizer/Sortformer/SortformerModels.hpp"
#include "Sonavox/Diarizer/Sortformer/SortformerStateUpdater.hpp"
#include "Sonavox/Diarizer/Sortformer/SortformerStreamingFrontEnd.hpp"
#include "Sonavox/Diarizer/Sortformer/SortformerStreamingState.hpp"
#include "Sonavox/Shared/AppLogger.hpp"

namespace sonavox {

// The streaming Sortformer diarizer: four speaker slots, one output frame per 0.08 s. Audio becomes
// log-mel chunks (`SortformerStreamingFrontEnd`); each chunk runs through the model with the
// speaker cache and FIFO, and the state updater turns its output into confirmed frames, which go
// into the timeline as final, and the right context's frames, shown as tentative. Closing the
// input diarizes everything buffered, the last partial chunk included. Whole recordings go through
// `SortformerFeatureLoader`; enrolment runs sample audio through the same steps and names the slot
// that took the voice, keeping the voice in the speaker cache.
//
// Thread-safe: one lock guards the diarizer's state for the whole of every operation (resampling,
// file reading and model loading run outside it); it is taken before the timeline's lock, never
// after. A failing or cancelled step still delivers the frames of the chunks it finished to the
// timeline; the chunk it stopped at stays buffered for the next step.
class SortformerDiarizer final : public Diarizer {
public:
    // The timeline takes `timelineConfig` with the slot count and frame duration of `config`.
    SortformerDiarizer(SortformerConfig config, DiarizerTimelineConfig timelineConfig);

    // Loads the model package (compiled, loaded, compiled copy deleted) and opens a session.
    // Loading errors pass unchanged and leave the diarizer as it was.
    void initialize(const std::filesystem::path& mainModelPath,
                    std::optional<platform::coreml::MLComputeUnits> computeUnits = std::nullopt);
    // Adopts a loaded model set and opens a session.
    void initialize(SortformerModels models);

    bool isAvailable() const override;
    std::int64_t numFramesProcessed() const override;
    std::optional<std::int64_t> targetSampleRate() const override { return SortformerConfig::sampleRate; }
    std::optional<double> modelFrameHz() const override;
    std::optional<std::int64_t> numSpeakers() const override { return SortformerConfig::numSpeakers; }
    std::shared_ptr<DiarizerTimeline> timeline() const override;
    const SortformerConfig& config() const { return config_; }
    // A copy of the speaker cache, FIFO and silence profile.
    SortformerStreamingState state() const;

    // Samples at `sampleRate`.
    void addAudio(std::span<const float> samples);
    void addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) override;
    // Runs every chunk that is ready; throws SortformerError::notInitialized before `initialize`.
    std::optional<DiarizerTimelineUpdate> process() override;
    // The same, stopping with platform::concurrency::CancellationError before a chunk once a stop
    // is requested.
    std::optional<DiarizerTimelineUpdate> process(std::stop_token stop);
    // Nothing, with the refusal warning, once the input is closed.
    std::optional<DiarizerTimelineUpdate> process(std::span<const float> samples,
                                                  std::optional<double> sourceSampleRate) override;
    std::optional<DiarizerTimelineUpdate> finalizeSession() override;
    std::optional<DiarizerTimelineUpdate> finalizeSession(std::stop_token stop);

    // With `keepingEnrolledSpeakers` absent the speakers are kept when nothing was streamed or
    // processed since the last reset (an enrolment leaves it so). The progress counts input samples.
    std::shared_ptr<DiarizerTimeline> processComplete(std::span<const float> samples,
                                                      std::optional<double> sourceSampleRate,
                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                      bool finalizeOnCompletion,
                                                      const ProgressCallback& progressCallback,
                                                      std::stop_token stop) override;
    std::shared_ptr<DiarizerTimeline> processComplete(const std::filesystem::path& audioFile,
                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                      bool finalizeOnCompletion,
                                                      const ProgressCallback& progressCallback,
                                                      std::stop_token stop) override;

    void reset() override;
    void cleanup() override;

    // Needs at least one whole chunk with its right context of speech (1.04 s by default). The voice
    // stays in the speaker cache; the timeline keeps only the speakers enrolled so far, without
    // segments, also when the enrolment fails. An already named slot is refused (whatever the name)
    // unless `overwritingAssignedSpeakerName`.
    std::shared_ptr<DiarizerSpeaker> enrollSpeaker(std::span<const float> audio,
                                                   std::optional<double> sourceSampleRate,
                                                   std::optional<std::string> name,
                                                   bool overwritingAssignedSpeakerName) override;

private:
    struct ChunkOutput {
        std::vector<float> confirmed;
        std::vector<float> tentative;
    };

    void requireModels() const;
    void validateConfigMatch(const SortformerModels& models) const;
    void resetBuffersLocked(bool keepingSpeakers);
    // Model and state updater over one chunk; the contexts are given in mel frames.
    ChunkOutput runChunk(std::span<const float> mel, std::int64_t melLength, std::int64_t leftOffset,
                         std::int64_t rightOffset);
    std::optional<DiarizerTimelineUpdate> processLocked(const std::stop_token& stop);
    std::shared_ptr<DiarizerTimeline> processCompleteInternal(std::span<const float> samples,
                                                              std::optional<bool> keepingEnrolledSpeakers,
                                                              bool finalizeOnCompletion,
                                                              const ProgressCallback& progressCallback,
                                                              const std::stop_token& stop);
    std::shared_ptr<DiarizerSpeaker> enrollSpeakerInternal(std::span<const float> samples,
                                                           const std::optional<std::string>& name,
                                                           bool overwritingAssignedSpeakerName);

    mutable std::mutex lock_;
    const SortformerConfig config_;
    const AppLogger logger_;
    const SortformerStateUpdater stateUpdater_;
    std::shared_ptr<DiarizerTimeline> timeline_;
    SortformerStreamingState state_;
    std::int64_t numFramesProcessed_ = 0;
    bool finalized_ = false;
    std::optional<SortformerModels> models_;
    SortformerStreamingFrontEnd frontEnd_;
    std::int64_t diarizerChunkIndex_ = 0;
};

}  // namespace sonavox
