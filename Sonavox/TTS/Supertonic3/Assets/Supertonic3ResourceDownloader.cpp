/*
 * Puts the model set's files into a cache folder on disk and hands back paths to them. Each
 * request works out the same repository folder, looks on disk first and turns to the hub only when
 * something it needs is absent. Hub calls run inside a wrapper that reports failures as this
 * model's own error type. No download state is kept in memory, so the contents of the folder alone
 * decide whether a download happens.
 */
#include "Sonavox/TTS/Supertonic3/Assets/Supertonic3ResourceDownloader.hpp"

#include <algorithm>

#include "Sonavox/ModelNames.hpp"
#include "Sonavox/Repo.hpp"
#include "Sonavox/Shared/Download/ModelCache.hpp"
#include "Sonavox/Shared/Download/ModelHub.hpp"
#include "Sonavox/TTS/Shared/TtsModelFiles.hpp"
#include "Sonavox/TTS/Supertonic3/Supertonic3Error.hpp"

namespace sonavox::Supertonic3ResourceDownloader {
namespace {

namespace fs = std::filesystem;

fs::path repositoryFolder(const std::optional<fs::path>& directory) {
    return (directory ? *directory : TtsModelFiles::defaultCacheRoot()) / folderName(Repo::supertonic3);
}

}  // namespace

const AppLogger& logger() {
    static const AppLogger shared("Supertonic3ResourceDownloader");
    return shared;
}

fs::path ensureModels(const std::optional<fs::path>& directory, const std::optional<std::string>& veVariant,
                      DownloadProgressHandler progressHandler, std::stop_token stop) {
    const auto repository = repositoryFolder(directory);
    std::set<std::string> required;
    TtsModelFiles::asDownloadFailure<Supertonic3Error>("", [&] { required = ModelNames::Supertonic3::requiredFiles(veVariant); });
    std::error_code ignored;
    // A file whose presence can't be checked counts as missing, because this overload of exists
    // returns false on an error instead of throwing. One absent file is enough to start the
    // download.
    const bool complete = std::ranges::all_of(required, [&](const std::string& name) {
        return fs::exists(repository / name, ignored);
    });
    if (complete) {
        logger().info("Supertonic-3 assets found in cache at " + repository.string());
        return repository;
    }
    logger().info("Downloading Supertonic-3 CoreML assets from HuggingFace\u2026");
    TtsModelFiles::asDownloadFailure<Supertonic3Error>("", [&] {
        // The hub gets the cache root here, the parent of the repository folder, while the voice
        // download below passes the repository folder itself.
        ModelHub::download(Repo::supertonic3, repository.parent_path(), veVariant, {}, DownloadConfig::default_,
                           progressHandler, std::nullopt, stop);
    });
    return repository;
}

fs::path downloadVoiceStyle(Supertonic3Voice voice, const std::optional<fs::path>& directory,
                            DownloadProgressHandler progressHandler, std::stop_token stop) {
    const auto repository = repositoryFolder(directory);
    const std::string raw(rawValue(voice));
    const auto file = repository / fileName(voice);
    std::error_code ignored;
    if (fs::exists(file, ignored)) {
        logger().info("Supertonic-3 voice " + raw + " found in cache");
        return file;
    }
    logger().info("Downloading Supertonic-3 voice " + raw + " from HuggingFace\u2026");
    const auto wanted = fileName(voice);
    TtsModelFiles::asDownloadFailure<Supertonic3Error>("voice " + raw + ": ", [&] {
        // The predicate is true for every path except the wanted one, which singles out one file
        // of the voice folder. It compares the whole path, "voice_styles/" prefix included.
        ModelHub::download(Repo::supertonic3, "voice_styles", repository, DownloadConfig::default_, progressHandler,
                           [wanted](const std::string& path) { return path != wanted; }, std::nullopt, stop);
    });
    // A download can end without an error and still leave no such file, for instance when no path
    // equals the wanted one, so the disk is checked again.
    if (!fs::exists(file, ignored)) throw Supertonic3Error::downloadFailed("voice " + raw + " missing after download");
    return file;
}

Supertonic3VoiceStyle loadVoiceStyle(Supertonic3Voice voice, const std::optional<fs::path>& directory,
                                     DownloadProgressHandler progressHandler, std::stop_token stop) {
    return Supertonic3VoiceStyle::load(downloadVoiceStyle(voice, directory, std::move(progressHandler), stop));
}

}  // namespace sonavox::Supertonic3ResourceDownloader
