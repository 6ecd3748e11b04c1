/*
 * Gives a default Core ML configuration and the path of the folder that models are kept in; both
 * are worked out afresh on each call, and no state is kept between calls.
 */
#include "Sonavox/Shared/Download/MLModelConfigurationUtils.hpp"

#include "platform/Foundation/FileManager.hpp"

namespace sonavox::MLModelConfigurationUtils {

platform::coreml::MLModelConfiguration defaultConfiguration(platform::coreml::MLComputeUnits computeUnits) {
    return {.computeUnits = computeUnits, .allowLowPrecisionAccumulationOnGPU = true};
}

std::filesystem::path defaultModelsDirectory(std::optional<Repo> repo) {
    const auto base = platform::foundation::FileManager::requiredApplicationSupportDirectory();
    auto folder = base / "Sonavox" / "Models";
    if (repo) folder /= folderName(*repo);
    return folder;
}

}  // namespace sonavox::MLModelConfigurationUtils
