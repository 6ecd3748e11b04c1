#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

#include "Sonavox/Diarizer/DiarizerTimeline.hpp"
#include "Sonavox/Diarizer/Sortformer/Offline/OfflineSortformerModels.hpp"
#include "Sonavox/Shared/AudioMelSpectrogram.hpp"

namespace sonavox {

// Diarizes a whole recording with the offline Sortformer model: log-mel features once, the model
// over windows of 30.72 s that share `overlapOutputFrames` output frames, each window's speakers
// put into the order of the result so far over the shared frames, shared frames averaged, and the
// probabilities turned into a finished timeline.
//
// Thread-safe: one lock guards the models and is held through each whole recording.
class OfflineSortformerDiarizer {
public:
    // Without `timelineConfig`, the default for 4 speakers and 0.08 s frames. Throws
    // std::invalid_argument for a timeline configuration of another speaker count than the
    // model's 4 (its frames would be read as frames of another width).
    explicit OfflineSortformerDiarizer(OfflineSortformerConfig config,
                                       std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);

    const OfflineSortformerConfig& config() const { return config_; }
    const DiarizerTimelineConfig& timelineConfig() const { return timelineConfig_; }
    bool isAvailable() const;

    // Load a model set and install it, replacing an earlier one; a failed load changes nothing.
    void initialize(const std::filesystem::path& modelPath, platform::coreml::MLComputeUnits computeUnits);
    void initializeFromHuggingFace(platform::coreml::MLComputeUnits computeUnits,
                                   const DownloadProgressHandler& progressHandler = {}, std::stop_token stop = {});
    void initialize(OfflineSortformerModels models);

    // Mono samples at `sourceSampleRate` (absent: already 16 kHz). Throws
    // SortformerError::notInitialized without models (also for empty input); an empty recording
    // gives an empty timeline. Model, converter and timeline errors pass unchanged; a model output
    // shorter than a window's valid frames throws SortformerError::inferenceFailed.
    std::shared_ptr<DiarizerTimeline> processComplete(std::span<const float> samples,
                                                      std::optional<double> sourceSampleRate = std::nullopt);
    // The file read and converted to 16 kHz mono (before the lock), then diarized.
    std::shared_ptr<DiarizerTimeline> processComplete(const std::filesystem::path& audioFile);

private:
    // The result's frame-major probabilities (output frames x 4) of the features.
    std::vector<float> diarizeLocked(const OfflineSortformerModels& models, std::span<const float> mel,
                                     std::int64_t melFrames);

    OfflineSortformerConfig config_;
    DiarizerTimelineConfig timelineConfig_;
    AudioMelSpectrogram melSpectrogram_;
    mutable std::mutex lock_;
    std::optional<OfflineSortformerModels> models_;
};

}  // namespace sonavox
