/*
 * Looks in the cache folders first and goes to the network only for what is not there. Model
 * bundles are judged by `ModelCache::incompleteFiles` and fetched through `ModelHub`, whereas the
 * lexicon is a single file that counts as present as soon as it exists. That is why
 * `discardUnreadableLexicon` has to delete a broken one before `ensureLexiconCache` will fetch it
 * again. Fetches run inside `asDownloadFailure`, which turns exceptions other than a cancellation
 * into `downloadFailed` with a prefix naming the asset, if one is given.
 */
#include "Sonavox/TTS/StyleTTS2/Assets/StyleTTS2ResourceDownloader.hpp"

#include <string>

#include "Sonavox/ModelNames.hpp"
#include "Sonavox/ModelRegistry.hpp"
#include "Sonavox/Repo.hpp"
#include "Sonavox/Shared/Download/AssetDownloader.hpp"
#include "Sonavox/Shared/Download/HFClient.hpp"
#include "Sonavox/Shared/Download/ModelCache.hpp"
#include "Sonavox/Shared/Download/ModelHub.hpp"
#include "Sonavox/Shared/FolderOperationLock.hpp"
#include "Sonavox/TTS/Shared/TTSError.hpp"
#include "Sonavox/TTS/Shared/TtsModelFiles.hpp"
#include "Sonavox/TTS/StyleTTS2/StyleTTS2Error.hpp"

namespace sonavox::StyleTTS2ResourceDownloader {
namespace {

namespace fs = std::filesystem;

constexpr const char* lexiconFile = "us_lexicon_cache.json";
constexpr const char* lexiconRepository = "Velarim/kokoro-82m-coreml";
// 32 MiB, or 33,554,432 bytes, passed along with the lexicon's download request.
constexpr std::uint64_t lexiconMaximumBytes = 32 * 1024 * 1024;

using TtsModelFiles::defaultCacheRoot;

}  // namespace

// A function-local static is built on the first call, and the language makes that safe when
// several threads call at once.
const AppLogger& logger() {
    static const AppLogger shared("StyleTTS2ResourceDownloader");
    return shared;
}

fs::path ensureDefaultModels(const std::optional<fs::path>& directory, DownloadProgressHandler progressHandler,
                             std::stop_token stop) {
    const auto root = directory ? *directory : defaultCacheRoot();
    const auto repository = root / folderName(Repo::styletts2);
    if (ModelCache::incompleteFiles(repository, ModelNames::StyleTTS2::requiredModels()).empty()) {
        logger().info("StyleTTS2 default models found in cache at " + repository.string());
        return repository;
    }
    logger().info("Downloading StyleTTS2 LibriTTS models (iteration_3) from HuggingFace\u2026");
    TtsModelFiles::asDownloadFailure<StyleTTS2Error>("", [&] {
        // Takes the cache root, not `repository`, which is the root plus the repository's folder
        // name.
        ModelHub::download(Repo::styletts2, root, std::nullopt, {}, DownloadConfig::default_, progressHandler,
                           std::nullopt, stop);
    });
    return repository;
}

// `repoDirectory` must be a folder as `ensureDefaultModels` returns it: its parent serves as the
// cache root for the hub. A trailing separator would break this, since `parent_path` of "a/b/" is
// "a/b".
void ensureBucket(std::int64_t t, const fs::path& repoDirectory, std::stop_token stop) {
    const auto names = ModelNames::StyleTTS2::bucketModels(t);
    // No names means an unknown bucket. Thrown outside the wrapper below, so it stays
    // `noBucketAvailable`.
    if (names.empty()) throw StyleTTS2Error::noBucketAvailable(t);
    const auto missing = ModelCache::incompleteFiles(repoDirectory, names);
    if (missing.empty()) return;
    const auto bucket = std::to_string(t);
    logger().info("Fetching StyleTTS2 bucket T=" + bucket + " (" + std::to_string(missing.size()) + " bundles)");
    TtsModelFiles::asDownloadFailure<StyleTTS2Error>("bucket T=" + bucket + " \u2014 ", [&] {
        ModelHub::download(Repo::styletts2, repoDirectory.parent_path(), "t" + bucket, {}, DownloadConfig::default_, {},
                           std::nullopt, stop);
    });
}

void ensureG2PAssets(DownloadProgressHandler progressHandler, std::stop_token stop) {
    const auto root = defaultCacheRoot();
    const auto target = root / folderName(Repo::kokoro);
    // The G2P model reads this folder under the same lock.
    const FolderOperationLock folderLock(target, stop);
    // Checked only once the lock is held, so a caller that waited for another's download finds the
    // files and returns. The lock object lives to the end of the function and so covers the
    // download too.
    if (ModelCache::incompleteFiles(target, ModelNames::G2P::requiredModels()).empty()) return;
    logger().info("Downloading kokoro G2P CoreML assets (g2p-only variant) from HuggingFace\u2026");
    TtsModelFiles::asDownloadFailure<StyleTTS2Error>("kokoro G2P assets: ", [&] {
        ModelHub::download(Repo::kokoro, root, std::string("g2p-only"), {}, DownloadConfig::default_, progressHandler,
                           std::nullopt, stop);
    });
}

fs::path ensureLexiconCache(std::stop_token stop) {
    const auto folder = defaultCacheRoot() / folderName(Repo::kokoro);
    fs::create_directories(folder);
    const auto destination = folder / lexiconFile;
    // With an error code `exists` returns false instead of throwing, so a path that cannot be
    // examined leads to the download.
    std::error_code ignored;
    if (fs::exists(destination, ignored)) return folder;
    TtsModelFiles::asDownloadFailure<StyleTTS2Error>(std::string(lexiconFile) + ": ", [&] {
        // The address is built inside the wrapped body so that `invalidURL` passes through the
        // same error conversion as a failed transfer.
        const auto text = ModelRegistry::baseURL() + "/" + ModelRegistry::mapRepoPath(lexiconRepository) +
                          "/resolve/main/" + lexiconFile;
        const auto address = platform::network::URL::parse(text);
        if (!address) throw ModelRegistry::Error::invalidURL(text);
        AssetDownloader::ensure({lexiconFile, *address, destination, true, AssetDownloader::TransferMode::data(),
                                 lexiconMaximumBytes},
                                *HFClient::session(), logger(), stop);
    });
    return folder;
}

// The cause is recognised by its message text. The prefix must match the wording of the error that
// is thrown, or the file is kept.
void discardUnreadableLexicon(const fs::path& folder, const std::exception& failure) {
    const auto* error = dynamic_cast<const TTSError*>(&failure);
    if (!error || !error->message().starts_with("Failed to load lexicon cache: ")) return;
    std::error_code removal;
    // `remove` returns false for a missing file as well as for a failure, so the message is logged
    // only after a real deletion.
    if (fs::remove(folder / lexiconFile, removal)) {
        logger().info(std::string("Removed unreadable ") + lexiconFile + "; it is fetched again on the next start");
    }
}

}  // namespace sonavox::StyleTTS2ResourceDownloader
