#include "Sonavox/TTS/Inflect/Assets/InflectResourceDownloader.hpp"

#include <string>

#include "Sonavox/ModelNames.hpp"
#include "Sonavox/Shared/Download/ModelCache.hpp"
#include "Sonavox/Shared/Download/ModelHub.hpp"
#include "Sonavox/TTS/Inflect/InflectError.hpp"
#include "Sonavox/TTS/Shared/TtsCacheDirectory.hpp"
#include "platform/Concurrency/CancellationError.hpp"

namespace sonavox::InflectResourceDownloader {

namespace fs = std::filesystem;

const AppLogger& logger() {
    static const AppLogger shared("InflectResourceDownloader");
    return shared;
}

fs::path ensureModels(InflectVariant variant, const std::optional<fs::path>& directory,
                      DownloadProgressHandler progressHandler, std::stop_token stop) {
    fs::path root;
    if (directory) {
        root = *directory;
    } else {
        root = TtsCacheDirectory::ensure() / "Models";
        fs::create_directories(root);
    }
    const auto repository = root / folderName(repo(variant));
    const std::string name(rawValue(variant));
    if (ModelCache::incompleteFiles(repository, ModelNames::Inflect::requiredModels()).empty()) {
        logger().info("Inflect " + name + " models found in cache at " + repository.string());
        return repository;
    }
    logger().info("Downloading Inflect " + name + " CoreML models from HuggingFace\u2026");
    try {
        ModelHub::download(repo(variant), root, std::nullopt, {}, DownloadConfig::default_, progressHandler,
                           std::nullopt, stop);
    } catch (const platform::concurrency::CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        throw InflectError::downloadFailed(error.what());
    }
    return repository;
}

}  // namespace sonavox::InflectResourceDownloader
