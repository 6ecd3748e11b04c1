/*
 * Constructs managers that fetch their own model. Both public constructors delegate to a private
 * one, which loads the model through the model hub while initialising its members and then logs
 * the time taken. A load that fails throws, so no manager without a model comes out of this path.
 */
#include "Sonavox/ModelNames.hpp"
#include "Sonavox/Shared/Download/ModelHub.hpp"
#include "Sonavox/VAD/VadManager.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/Foundation/FileManager.hpp"
#include "platform/Foundation/Numbers.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;

// The folder used when the caller names none; loadUnifiedModel adds "Models" below it.
fs::path getDefaultBaseDirectory() {
    return platform::foundation::FileManager::requiredApplicationSupportDirectory() / "Sonavox";
}

}  // namespace

VadManager::VadManager(VadConfig config, DownloadProgressHandler progressHandler)
    : VadManager(config, std::nullopt, progressHandler, std::chrono::steady_clock::now()) {}

VadManager::VadManager(VadConfig config, const fs::path& modelDirectory, DownloadProgressHandler progressHandler)
    : VadManager(config, std::optional(modelDirectory), progressHandler, std::chrono::steady_clock::now()) {}

// The start time is taken by the delegating constructor, before the members are initialised, so
// the logged time includes the download and loading. loadUnifiedModel reads config_ and logger_,
// which must therefore stay declared before vadModel_.
VadManager::VadManager(VadConfig config, const std::optional<fs::path>& baseDirectory,
                       const DownloadProgressHandler& progressHandler, std::chrono::steady_clock::time_point start)
    : config_(config), vadModel_(loadUnifiedModel(baseDirectory, progressHandler)) {
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    logger_.info("VAD system initialized in " + platform::foundation::formatFixed(elapsed.count(), 2) + "s");
}

std::shared_ptr<const platform::coreml::MLModel> VadManager::loadUnifiedModel(
    const std::optional<fs::path>& baseDirectory, const DownloadProgressHandler& progressHandler) const {
    const auto modelsDirectory = baseDirectory.value_or(getDefaultBaseDirectory()) / "Models";
    const auto& names = ModelNames::VAD::requiredModels();
    const auto models = ModelHub::loadModels(Repo::vad, {names.begin(), names.end()}, modelsDirectory,
                                             config_.computeUnits, std::nullopt, DownloadConfig::default_,
                                             progressHandler);
    // A missing entry and a null model are treated alike, as modelLoadingFailed.
    const auto model = models.find(std::string(ModelNames::VAD::sileroVadFile));
    if (model == models.end() || !model->second) {
        logger_.error("Failed to load VAD model from downloaded models");
        throw VadError::modelLoadingFailed();
    }
    logger_.info("VAD model loaded successfully");
    return model->second;
}

}  // namespace sonavox
