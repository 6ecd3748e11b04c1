#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <stop_token>

#include "Sonavox/Shared/AppLogger.hpp"
#include "Sonavox/Shared/Download/DownloadProgress.hpp"

// Brings the StyleTTS2 models and the English front end's assets into the synthesis cache,
// fetching from the model hub what is missing or incomplete. `directory` is a cache root (nil:
// the synthesis cache + "Models"); the models lie in its "styletts2" folder. Errors are
// `StyleTTS2Error::downloadFailed` unless said otherwise; a cancellation stays a cancellation.
namespace sonavox::StyleTTS2ResourceDownloader {

const AppLogger& logger();

// The repository folder once the eight default bundles are there.
std::filesystem::path ensureDefaultModels(const std::optional<std::filesystem::path>& directory,
                                          DownloadProgressHandler progressHandler = {}, std::stop_token stop = {});

// The two bundles of bucket `t` (64, 128 or 256; else `noBucketAvailable(t)`), fetched as the
// hub variant "t" + t when one is missing.
void ensureBucket(std::int64_t t, const std::filesystem::path& repoDirectory, std::stop_token stop = {});

// The English G2P model and vocabulary, always in the default root's "kokoro" folder, where the
// G2P model reads them whatever cache root the engine was given.
void ensureG2PAssets(DownloadProgressHandler progressHandler = {}, std::stop_token stop = {});

// The default root's "kokoro" folder once it holds "us_lexicon_cache.json".
std::filesystem::path ensureLexiconCache(std::stop_token stop = {});

// After `LexiconAssetCache::ensureLoaded` failed with `failure`: deletes "us_lexicon_cache.json"
// in `folder` when the file could not be read or decoded, so that the next initialisation
// fetches it again instead of keeping a broken file for good. A missing file, or one without
// usable entries, stays as it is.
void discardUnreadableLexicon(const std::filesystem::path& folder, const std::exception& failure);

}  // namespace sonavox::StyleTTS2ResourceDownloader
