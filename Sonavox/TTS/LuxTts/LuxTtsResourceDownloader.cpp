/*
 * Makes sure the files of one model variant are on disk and returns their folder. It works out the
 * cache root, looks for the required files there and calls the hub only if one is missing, so a
 * complete cache needs no download.
 */
#include "Sonavox/TTS/LuxTts/LuxTtsResourceDownloader.hpp"

#include <algorithm>
#include <set>

#include "Sonavox/ModelNames.hpp"
#include "Sonavox/Repo.hpp"
#include "Sonavox/Shared/Download/ModelCache.hpp"
#include "Sonavox/Shared/Download/ModelHub.hpp"
#include "Sonavox/TTS/LuxTts/LuxTtsError.hpp"
#include "Sonavox/TTS/Shared/TtsCacheDirectory.hpp"
#include "platform/Concurrency/CancellationError.hpp"

namespace sonavox::LuxTtsResourceDownloader {

namespace fs = std::filesystem;

const AppLogger& logger() {
    static const AppLogger shared("LuxTtsResourceDownloader");
    return shared;
}

fs::path ensureModels(const std::optional<fs::path>& directory, const std::string& variant,
                      DownloadProgressHandler progressHandler, std::stop_token stop) {
    fs::path root;
    if (directory) {
        root = *directory;
    } else {
        root = TtsCacheDirectory::ensure() / "Models";
        // Only the default root is created here. This runs outside the try block, so a file system
        // error keeps its own type and does not become downloadFailed.
        fs::create_directories(root);
    }
    const auto folder = root / folderName(Repo::luxtts);
    try {
        const auto required = ModelNames::LuxTts::requiredFiles(variant);
        std::error_code ignored;
        // A file that can't be examined counts as missing and leads to a download, not an error.
        if (std::ranges::all_of(required, [&](const std::string& name) { return fs::exists(folder / name, ignored); })) {
            logger().info("LuxTTS assets found in cache at " + folder.string());
            return folder;
        }
        logger().info("Downloading LuxTTS CoreML assets (" + variant + "/) from HuggingFace\u2026");
        // The hub is given the root, not the model folder.
        ModelHub::download(Repo::luxtts, root, variant, {}, DownloadConfig::default_, std::move(progressHandler),
                           std::nullopt, stop);
    } catch (const platform::concurrency::CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        throw LuxTtsError::downloadFailed(error.what());
    }
    return folder;
}

}  // namespace sonavox::LuxTtsResourceDownloader
