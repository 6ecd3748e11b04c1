#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

#include "Sonavox/Shared/Download/DownloadProgress.hpp"
#include "platform/CoreML/MLModelConfiguration.hpp"

namespace platform::coreml {
class MLModel;
}

namespace sonavox {

// The loaded model set of the offline diarization pipeline, from the hub's "speaker-diarization"
// repository (variant "offline"): segmentation, filter bank (always on the CPU), embedding, the
// PLDA "rho" projection, and the PLDA psi vector of "plda-parameters.json". Copies share the models.
struct OfflineDiarizerModels {
    using Model = std::shared_ptr<const platform::coreml::MLModel>;

    Model segmentationModel;
    Model fbankModel;
    Model embeddingModel;
    Model pldaRhoModel;
    std::vector<double> pldaPsi;
    double compilationDuration = 0;  // seconds, downloads included

    // The shared models root; the repository's folder lies below it.
    static std::filesystem::path defaultModelsDirectory();

    // Fetches what is missing below `directory` (the models root; the default one when absent) and
    // loads the segmentation, embedding and PLDA models with the configuration's compute units (all
    // when absent), then the filter bank on the CPU, then the psi vector. The hub's errors pass
    // unchanged; a model missing from its result is OfflineDiarizationError::modelNotLoaded.
    static OfflineDiarizerModels load(const std::optional<std::filesystem::path>& directory = std::nullopt,
                                      const std::optional<platform::coreml::MLModelConfiguration>& configuration =
                                          std::nullopt,
                                      const DownloadProgressHandler& progressHandler = {}, std::stop_token stop = {});

    // The psi values of a "plda-parameters.json" text: "tensors" -> "psi" -> "data_base64", base64
    // of little-endian 32-bit floats (other characters skipped, a trailing partial float ignored).
    // The parser's error for text that is not JSON; OfflineDiarizationError::processingFailed for
    // any other shape ("Failed to decode PLDA psi parameters") or fewer than four bytes ("PLDA psi
    // tensor is empty").
    static std::vector<double> decodePLDAPsi(std::string_view json);
};

}  // namespace sonavox
