#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>

#include "Sonavox/Shared/Download/DownloadProgress.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/CoreML/MLModelConfiguration.hpp"

namespace sonavox {

// The loaded model pair of the segmentation-and-embedding diarizer: "pyannote_segmentation.mlmodelc"
// ("audio" -> "segments") and "wespeaker_v2.mlmodelc" ("waveform", "mask" -> "embedding"), from the
// hub's "speaker-diarization" repository. Copies share the two models.
struct DiarizerModels {
    using Model = std::shared_ptr<const platform::coreml::MLModel>;

    Model segmentationModel;
    Model embeddingModel;
    double compilationDuration = 0;  // seconds spent obtaining the pair, downloads included

    static const std::set<std::string>& requiredModelNames();

    // Application support/Sonavox/Models/speaker-diarization.
    static std::filesystem::path defaultModelsDirectory();
    // Low-precision GPU accumulation allowed; CPU and Neural Engine when the environment has a
    // variable "CI" (whatever its value), else all units.
    static platform::coreml::MLModelConfiguration defaultConfiguration();

    // Fetches what is missing and loads the pair through the hub, into `to`/speaker-diarization,
    // or into `to` itself when that folder is already named "speaker-diarization" (the default).
    // Only the configuration's compute units are used. Throws DiarizerError::modelDownloadFailed
    // when the hub gives back either model not, and passes the hub's errors on.
    static DiarizerModels download(const std::optional<std::filesystem::path>& to = std::nullopt,
                                   const std::optional<platform::coreml::MLModelConfiguration>& configuration = std::nullopt,
                                   const DownloadProgressHandler& progressHandler = {}, std::stop_token stop = {});
    static DiarizerModels downloadIfNeeded(
        const std::optional<std::filesystem::path>& to = std::nullopt,
        const std::optional<platform::coreml::MLModelConfiguration>& configuration = std::nullopt,
        const DownloadProgressHandler& progressHandler = {}, std::stop_token stop = {});
    // `download` into `from`, or into the default folder.
    static DiarizerModels load(const std::optional<std::filesystem::path>& from = std::nullopt,
                               const std::optional<platform::coreml::MLModelConfiguration>& configuration = std::nullopt,
                               const DownloadProgressHandler& progressHandler = {}, std::stop_token stop = {});
    // Loads two compiled models from disk, without the hub; loading errors pass unchanged.
    static DiarizerModels load(const std::filesystem::path& localSegmentationModel,
                               const std::filesystem::path& localEmbeddingModel,
                               const std::optional<platform::coreml::MLModelConfiguration>& configuration = std::nullopt);
};

}  // namespace sonavox
