#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include "Sonavox/Diarizer/Diarizer.hpp"
#include "Sonavox/Diarizer/DiarizerTimelineConfig.hpp"
#include "Sonavox/Diarizer/LS-EEND/LSEENDFeatureProvider.hpp"
#include "Sonavox/Diarizer/LS-EEND/LSEENDModel.hpp"
#include "Sonavox/Shared/AppLogger.hpp"

namespace sonavox {

// The streaming diarizer on the LS-EEND model: audio goes through the feature provider chunk by
// chunk, each chunk through the model, and every probability is final (no tentative frames). The
// model lags its input by `convDelay` output frames; those first frames of a stream are dropped,
// so timeline frame f is model output frame f + convDelay. Enrolment runs sample audio as a
// continuation of the stream and names the slot the model puts it in, keeping the model state it
// leaves; a refused or failing enrolment restores everything.
//
// Not thread-safe: calls on one diarizer must not overlap (the provider, the model and the
// timeline guard themselves, so reading the timeline meanwhile is safe).
class LSEENDDiarizer final : public Diarizer {
public:
    // Without a configuration: default_(1, 0.1); slot count and frame duration become the model's.
    explicit LSEENDDiarizer(std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);
    LSEENDDiarizer(std::shared_ptr<const LSEENDModel> model, std::optional<DiarizerTimelineConfig> timelineConfig);
    // Loads the model from the hub into the default cache, on the CPU only, and adopts it.
    LSEENDDiarizer(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                   std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);

    // Adopts a model: a new provider, a new timeline for its geometry, a fresh session.
    void initialize(std::shared_ptr<const LSEENDModel> model);
    void initialize(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                    const std::optional<std::filesystem::path>& cacheDirectory = std::nullopt,
                    platform::coreml::MLComputeUnits computeUnits = platform::coreml::MLComputeUnits::cpuOnly,
                    const DownloadProgressHandler& progressHandler = {}, std::stop_token stop = {});

    bool isAvailable() const override { return model_ != nullptr; }
    const std::shared_ptr<const LSEENDModel>& model() const { return model_; }
    // The timeline's finalized frames.
    std::int64_t numFramesProcessed() const override;
    std::optional<std::int64_t> targetSampleRate() const override { return targetSampleRate_; }
    std::optional<double> modelFrameHz() const override { return modelFrameHz_; }
    std::optional<std::int64_t> numSpeakers() const override { return numSpeakers_; }
    std::shared_ptr<DiarizerTimeline> timeline() const override { return timeline_; }
    void setTimeline(std::shared_ptr<DiarizerTimeline> timeline) { timeline_ = std::move(timeline); }
    // Output frames of the current stream given to the model.
    std::int64_t framesFedToModel() const { return framesFedToModel_; }

    // Empty audio does nothing, even unloaded; otherwise LSEENDError::notInitialized without a model.
    void addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) override;
    // Every ready chunk through the model; the finished chunks' frames reach the timeline also when
    // a later chunk fails. Nothing when no chunk was ready.
    std::optional<DiarizerTimelineUpdate> process() override;
    std::optional<DiarizerTimelineUpdate> process(std::stop_token stop);
    std::optional<DiarizerTimelineUpdate> process(std::span<const float> samples,
                                                  std::optional<double> sourceSampleRate) override;
    // Drains the stream with silence and finalizes; nothing the second time. Audio after it is
    // still processed by later calls.
    std::optional<DiarizerTimelineUpdate> finalizeSession() override;

    // With `keepingEnrolledSpeakers` absent the speakers are kept while the timeline has no
    // segments; keeping them keeps the model state that knows their voices. Progress counts samples.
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
    // Drops model and provider; the timeline stays readable.
    void cleanup() override;

    // Slots not yet known win over known ones (named ones when a name is given, all speakers' slots
    // otherwise); a known slot is refused unless `overwritingAssignedSpeakerName`. On success the
    // timeline keeps its speakers without segments; otherwise, errors included, all returns to how
    // it was.
    std::shared_ptr<DiarizerSpeaker> enrollSpeaker(std::span<const float> audio,
                                                   std::optional<double> sourceSampleRate,
                                                   std::optional<std::string> name,
                                                   bool overwritingAssignedSpeakerName) override;

private:
    void requireSession() const;
    // Runs every chunk the provider emits. With `recordFrames` the stream's warm-up frames are
    // dropped by the frames fed so far; otherwise each chunk keeps the provider's warm-up.
    std::optional<DiarizerTimelineUpdate> step(bool recordFrames, const ProgressCallback& progressCallback,
                                               const std::stop_token& stop);
    std::shared_ptr<DiarizerTimeline> startWholeRecording(std::optional<bool> keepingEnrolledSpeakers);
    std::shared_ptr<DiarizerTimeline> finishWholeRecording(bool finalizeOnCompletion,
                                                           const ProgressCallback& progressCallback,
                                                           const std::stop_token& stop);

    AppLogger logger_{"LSEENDDiarizer"};
    std::shared_ptr<const LSEENDModel> model_;
    std::unique_ptr<LSEENDFeatureProvider> session_;
    DiarizerTimelineConfig timelineConfig_;
    std::shared_ptr<DiarizerTimeline> timeline_;
    std::optional<std::int64_t> targetSampleRate_;
    std::optional<double> modelFrameHz_;
    std::optional<std::int64_t> numSpeakers_;
    std::int64_t framesFedToModel_ = 0;
    bool finalized_ = false;
};

}  // namespace sonavox
