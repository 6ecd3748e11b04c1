#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "Sonavox/Shared/Download/DownloadProgress.hpp"
#include "platform/CoreML/MLModelConfiguration.hpp"

namespace platform::coreml {
class MLModel;
}

namespace sonavox {

// The two models of the FSMN voice activity detector: a preprocessor from waveform to frame
// features ("FsmnVadPreprocessor") and a scorer from features to per-frame silence
// probabilities ("FsmnVad"), kept in the model cache's "fsmn-vad" folder.
struct FsmnVadModels {
    std::shared_ptr<const platform::coreml::MLModel> preprocessor;
    std::shared_ptr<const platform::coreml::MLModel> scorer;

    // Brings both models into the model cache unless they are there and complete, and
    // returns their folder. `force` deletes the folder first. Download errors pass unchanged.
    static std::filesystem::path download(bool force = false, const DownloadProgressHandler& progressHandler = {});
    // Loads both models from `folder`, compiling a ".mlpackage" where no ".mlmodelc" exists.
    // Throws `ASRError::processingFailed` naming a model found in neither form.
    static FsmnVadModels load(const std::filesystem::path& folder);
    static FsmnVadModels downloadAndLoad(const DownloadProgressHandler& progressHandler = {});
    // Whether both compiled models are in `folder`, whole and without leftover partial files.
    static bool modelsExist(const std::filesystem::path& folder);

private:
    static std::filesystem::path modelsRootDirectory();
    static std::shared_ptr<const platform::coreml::MLModel> loadModel(
        const std::string& name, const std::filesystem::path& folder,
        const platform::coreml::MLModelConfiguration& configuration);
};

}  // namespace sonavox
