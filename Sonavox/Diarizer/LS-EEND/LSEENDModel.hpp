#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "Sonavox/Diarizer/LS-EEND/LSEENDInput.hpp"
#include "Sonavox/Diarizer/LS-EEND/LSEENDMetadata.hpp"
#include "Sonavox/ModelNames/DiarizationModelNames.hpp"
#include "Sonavox/Shared/Download/DownloadProgress.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/CoreML/MLModelConfiguration.hpp"

namespace sonavox {

// The compiled LS-EEND model with the configuration it carries in its metadata ("config"). One
// prediction per chunk writes the probabilities and the new state into the input's backings;
// predictions on one model are serialised.
class LSEENDModel {
public:
    // Throws LSEENDError::initializationFailed ("No `config` found in model metadata", or an
    // invalid record) and DecodingError for a "config" that does not decode; loading errors pass.
    LSEENDModel(const std::filesystem::path& modelURL, platform::coreml::MLComputeUnits computeUnits);
    LSEENDModel(std::shared_ptr<const platform::coreml::MLModel> model);

    const LSEENDMetadata& metadata() const { return metadata_; }
    const platform::coreml::MLModel& model() const { return *model_; }

    // The probabilities of the chunk's frames after its warm-up frames, `maxSpeakers` per frame.
    // Throws LSEENDError::inferenceFailed when the probabilities' innermost stride is not 1;
    // prediction errors pass unchanged.
    std::vector<float> predict(LSEENDInput& input) const;

    // The variant's model for the step from below `cacheDirectory` (default: the models folder),
    // downloaded when missing or incomplete. Download errors pass unchanged.
    static std::unique_ptr<LSEENDModel> loadFromHuggingFace(
        ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
        const std::optional<std::filesystem::path>& cacheDirectory = std::nullopt,
        platform::coreml::MLComputeUnits computeUnits = platform::coreml::MLComputeUnits::all,
        const DownloadProgressHandler& progressHandler = {}, std::stop_token stop = {});

private:
    std::shared_ptr<const platform::coreml::MLModel> model_;
    LSEENDMetadata metadata_;
    mutable std::mutex lock_;
};

}  // namespace sonavox
