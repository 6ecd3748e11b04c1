#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "Sonavox/ASR/Canary/CanaryPrecision.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "Sonavox/Shared/Download/DownloadProgress.hpp"
#include "platform/CoreML/MLModelConfiguration.hpp"

namespace platform::coreml {
class MLModel;
}

namespace sonavox {

// The loaded Canary model set: preprocessor, encoder and decoder of one precision, projection,
// and the token vocabulary. Kept in the models root's "canary-1b-v2" folder; any model may lie
// there uncompiled (".mlpackage"), which loading compiles and the existence check does not count.
struct CanaryModels {
    std::shared_ptr<const platform::coreml::MLModel> preprocessor;
    std::shared_ptr<const platform::coreml::MLModel> encoder;
    std::shared_ptr<const platform::coreml::MLModel> decoder;
    std::shared_ptr<const platform::coreml::MLModel> projection;
    Tokenizer tokenizer;

    static CanaryModels downloadAndLoad(CanaryPrecision precision, const DownloadProgressHandler& progressHandler = {});
    // Brings the set of `precision` into the model cache unless it is there and complete, and
    // returns its folder. `force` deletes the folder first. Download errors pass unchanged.
    static std::filesystem::path download(CanaryPrecision precision, bool force = false,
                                          const DownloadProgressHandler& progressHandler = {});
    // Throws `ASRError::processingFailed` naming the first model found in neither form; load,
    // compile and vocabulary errors pass unchanged.
    static CanaryModels load(const std::filesystem::path& folder, CanaryPrecision precision);
    // Whether the five compiled entries of `precision` are in `folder`, whole and without
    // leftover partial files.
    static bool modelsExist(const std::filesystem::path& folder, CanaryPrecision precision);

private:
    static std::filesystem::path modelsRootDirectory();
    static std::shared_ptr<const platform::coreml::MLModel> loadModel(
        const std::string& name, const std::filesystem::path& folder,
        const platform::coreml::MLModelConfiguration& configuration);
};

}  // namespace sonavox
