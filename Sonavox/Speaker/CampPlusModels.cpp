/*
 * Finds or fetches the two CAM++ models and opens them for prediction. `downloadAndLoad` chains
 * the two halves: `download` settles which folder holds the files, and `load` opens both models
 * from that folder without ever fetching anything. A model that is still absent after the download
 * therefore shows up as the exception of `loadModel`.
 */
#include "Sonavox/Speaker/CampPlusModels.hpp"

#include <system_error>

#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "Sonavox/ModelNames/DiarizationModelNames.hpp"
#include "Sonavox/Repo.hpp"
#include "Sonavox/Shared/AppLogger.hpp"
#include "Sonavox/Shared/Download/MLModelConfigurationUtils.hpp"
#include "Sonavox/Shared/Download/ModelCache.hpp"
#include "Sonavox/Shared/Download/ModelHub.hpp"
#include "platform/CoreML/MLModel+Compilation.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModelConfiguration;

const AppLogger& logger() {
    static const AppLogger instance("CampPlusModels");
    return instance;
}

std::shared_ptr<const platform::coreml::MLModel> loadModel(const fs::path& folder, const std::string& name,
                                                           MLComputeUnits units) {
    MLModelConfiguration configuration;
    configuration.computeUnits = units;
    // The compiled form wins when both are there, because a package has to be compiled before it
    // can be loaded.
    if (fs::exists(folder / (name + ".mlmodelc"))) {
        return platform::coreml::MLModel::load(folder / (name + ".mlmodelc"), configuration);
    }
    if (fs::exists(folder / (name + ".mlpackage"))) {
        return platform::coreml::compileAndLoad(folder / (name + ".mlpackage"), configuration);
    }
    throw ASRError::processingFailed("CAM++ model not found: " + name);
}

}  // namespace

bool CampPlusModels::modelsExist(const fs::path& folder) {
    // A folder left half-written by an interrupted download does not count.
    return ModelCache::incompleteFiles(folder, ModelNames::CampPlus::requiredModels()).empty();
}

fs::path CampPlusModels::download(bool force, const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    const fs::path root = MLModelConfigurationUtils::defaultModelsDirectory();
    const fs::path folder = root / std::string(folderName(Repo::campPlus));
    if (force) {
        // With the error_code overload a failed delete does not throw; the download then goes
        // ahead over whatever is left in the folder.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    } else if (modelsExist(folder)) {
        logger().info("CAM++ models already present at: " + folder.string());
        return folder;
    }
    logger().info("Downloading CAM++ models from HuggingFace...");
    // The hub gets `root`, not `folder`: the code counts on it to fill the repository's own folder
    // below the root, which is the path returned.
    ModelHub::download(Repo::campPlus, root, std::nullopt, {}, DownloadConfig::default_, progressHandler, std::nullopt,
                       stop);
    return folder;
}

CampPlusModels CampPlusModels::load(const fs::path& folder) {
    auto preprocessor = loadModel(folder, std::string(ModelNames::CampPlus::preprocessor), MLComputeUnits::cpuOnly);
    auto model = loadModel(folder, std::string(ModelNames::CampPlus::model), MLComputeUnits::cpuAndGPU);
    logger().info("Loaded CAM++ speaker-embedding models");
    // Reached only when both loads succeeded; if the second throws, the first model is released
    // and no half-filled pair gets out.
    return {std::move(preprocessor), std::move(model)};
}

CampPlusModels CampPlusModels::downloadAndLoad(const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    // Without `force`, a complete folder is reused, and then `progressHandler` is not called and
    // `stop` is not consulted.
    return load(download(false, progressHandler, stop));
}

}  // namespace sonavox
