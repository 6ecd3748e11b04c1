/*
 * Gets the two FSMN models onto disk and into memory. `download` returns the folder that holds
 * them, going to the hub only when files are incomplete or a new copy is forced, and `load` opens
 * both from that folder. `loadModel` takes each model either compiled or as a package.
 */
#include "Sonavox/VAD/Fsmn/FsmnVadModels.hpp"

#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "Sonavox/ModelNames.hpp"
#include "Sonavox/Shared/AppLogger.hpp"
#include "Sonavox/Shared/Download/MLModelConfigurationUtils.hpp"
#include "Sonavox/Shared/Download/ModelCache.hpp"
#include "Sonavox/Shared/Download/ModelHub.hpp"
#include "platform/CoreML/MLModel+Compilation.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModel;

const AppLogger& logger() {
    static const AppLogger shared("FsmnVadModels");
    return shared;
}

}  // namespace

fs::path FsmnVadModels::download(bool force, const DownloadProgressHandler& progressHandler) {
    const auto root = modelsRootDirectory();
    const auto folder = root / folderName(Repo::fsmnVad);
    if (force) {
        // Removal errors are dropped, so the download is attempted even if part of the old folder
        // remains.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    } else if (modelsExist(folder)) {
        // The progress handler is not called on this path.
        logger().info("FSMN-VAD models already present at: " + folder.string());
        return folder;
    }
    logger().info("Downloading FSMN-VAD models from HuggingFace...");
    // Takes the root, while the path returned is the repository's folder beneath it.
    ModelHub::download(Repo::fsmnVad, root, std::nullopt, {}, DownloadConfig::default_, progressHandler);
    return folder;
}

// Fetches nothing itself: a model that is not in `folder` ends the call with the error from
// `loadModel`.
FsmnVadModels FsmnVadModels::load(const fs::path& folder) {
    auto preprocessor = loadModel(std::string(ModelNames::FsmnVad::preprocessor), folder,
                                  {.computeUnits = MLComputeUnits::cpuOnly});
    auto scorer = loadModel(std::string(ModelNames::FsmnVad::scorer), folder,
                            {.computeUnits = MLComputeUnits::cpuAndNeuralEngine});
    logger().info("Loaded FSMN-VAD models");
    return {std::move(preprocessor), std::move(scorer)};
}

FsmnVadModels FsmnVadModels::downloadAndLoad(const DownloadProgressHandler& progressHandler) {
    return load(download(false, progressHandler));
}

// One incomplete file is enough for false, so after a download that broke off, the next `download`
// goes to the hub again.
bool FsmnVadModels::modelsExist(const fs::path& folder) {
    return ModelCache::incompleteFiles(folder, ModelNames::FsmnVad::requiredModels()).empty();
}

fs::path FsmnVadModels::modelsRootDirectory() { return MLModelConfigurationUtils::defaultModelsDirectory(); }

std::shared_ptr<const MLModel> FsmnVadModels::loadModel(const std::string& name, const fs::path& folder,
                                                        const platform::coreml::MLModelConfiguration& configuration) {
    // The compiled form wins when both are there, which spares the compile step; with neither, the
    // error names the model.
    const auto compiled = folder / (name + ".mlmodelc");
    if (fs::exists(compiled)) return MLModel::load(compiled, configuration);
    const auto package = folder / (name + ".mlpackage");
    if (!fs::exists(package)) throw ASRError::processingFailed("FSMN-VAD model not found: " + name);
    return platform::coreml::compileAndLoad(package, configuration);
}

}  // namespace sonavox
