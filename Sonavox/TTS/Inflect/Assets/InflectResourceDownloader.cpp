/*
 * Resolves the folder of a variant's models and downloads the repository only when the cache check
 * reports incomplete files. The same path is returned either way, so callers need not know which
 * happened.
 */
#include "Sonavox/TTS/Inflect/Assets/InflectResourceDownloader.hpp"

#include <string>

#include "Sonavox/ModelNames.hpp"
#include "Sonavox/Shared/Download/ModelCache.hpp"
#include "Sonavox/Shared/Download/ModelHub.hpp"
#include "Sonavox/TTS/Inflect/InflectError.hpp"
#include "Sonavox/TTS/Shared/TtsModelFiles.hpp"

namespace sonavox::InflectResourceDownloader {

namespace fs = std::filesystem;

const AppLogger& logger() {
    // A function-local static is built once on first use, even when several threads arrive
    // together.
    static const AppLogger shared("InflectResourceDownloader");
    return shared;
}

fs::path ensureModels(InflectVariant variant, const std::optional<fs::path>& directory,
                      DownloadProgressHandler progressHandler, std::stop_token stop) {
    const auto root = directory ? *directory : TtsModelFiles::defaultCacheRoot();
    const auto repository = root / folderName(repo(variant));
    const std::string name(rawValue(variant));
    if (ModelCache::incompleteFiles(repository, ModelNames::Inflect::requiredModels()).empty()) {
        logger().info("Inflect " + name + " models found in cache at " + repository.string());
        return repository;
    }
    logger().info("Downloading Inflect " + name + " CoreML models from HuggingFace\u2026");
    // The wrapper turns a failing download into an InflectError. The hub receives the cache root,
    // not the repository folder derived from it.
    TtsModelFiles::asDownloadFailure<InflectError>("", [&] {
        ModelHub::download(repo(variant), root, std::nullopt, {}, DownloadConfig::default_, progressHandler,
                           std::nullopt, stop);
    });
    return repository;
}

}  // namespace sonavox::InflectResourceDownloader
