#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

#include "Sonavox/Diarizer/Sortformer/Offline/OfflineSortformerConfig.hpp"
#include "Sonavox/Shared/Download/DownloadProgress.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/CoreML/MLModelConfiguration.hpp"
#include "platform/CoreML/MLMultiArray.hpp"

namespace sonavox {

// The offline Sortformer model with its two input arrays, allocated once and rewritten for every
// window. Copies share the model and the arrays: two windows must never run at once.
class OfflineSortformerModels {
public:
    // Throws DiarizerError::memoryAllocationFailed when an input array cannot be made.
    OfflineSortformerModels(OfflineSortformerConfig config, std::shared_ptr<const platform::coreml::MLModel> main,
                            double compilationDuration);

    // A compiled ".mlmodelc" folder as it is; anything else is compiled, loaded, and the compiled
    // copy deleted. Errors pass unchanged.
    static OfflineSortformerModels load(const OfflineSortformerConfig& config, const std::filesystem::path& modelPath,
                                        platform::coreml::MLComputeUnits computeUnits);
    // The precision's bundle through the hub below `cacheDirectory` (default: the models root).
    static OfflineSortformerModels loadFromHuggingFace(const OfflineSortformerConfig& config,
                                                       const std::optional<std::filesystem::path>& cacheDirectory,
                                                       platform::coreml::MLComputeUnits computeUnits,
                                                       const DownloadProgressHandler& progressHandler = {},
                                                       std::stop_token stop = {});

    // One window: `validMelFrames` frames (at most the window's 3072 are used) of 128 values each,
    // frame after frame, into the mel-major input, the rest zero. Returns every "speaker_preds"
    // value in order; throws SortformerError::inferenceFailed("Missing speaker_preds") without it.
    std::vector<float> runOffline(std::span<const float> melTimeMajor, std::int64_t validMelFrames) const;

    const OfflineSortformerConfig& config() const { return config_; }
    const std::shared_ptr<const platform::coreml::MLModel>& mainModel() const { return mainModel_; }
    double compilationDuration() const { return compilationDuration_; }

private:
    std::shared_ptr<const platform::coreml::MLModel> mainModel_;
    double compilationDuration_;
    OfflineSortformerConfig config_;
    std::shared_ptr<platform::coreml::MLMultiArray> melArray_;
    std::shared_ptr<platform::coreml::MLMultiArray> melLengthArray_;
};

}  // namespace sonavox
