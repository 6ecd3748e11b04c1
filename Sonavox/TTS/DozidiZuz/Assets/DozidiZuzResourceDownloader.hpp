#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "Sonavox/Shared/AppLogger.hpp"
#include "Sonavox/Shared/Download/DownloadProgress.hpp"
#include "Sonavox/TTS/DozidiZuz/DozidiZuzVariant.hpp"

// Brings what the Kokoro engine needs into the cache, fetching from the model hub what is
// missing. `directory` is always a models folder (nil: the synthesis cache root + "Models"); a
// variant's files lie in its repository folder below it.
namespace sonavox::DozidiZuzResourceDownloader {

inline constexpr std::string_view modelsSubdirectory = "Models";

const AppLogger& logger();

// The models folder + the variant repository's folder name; throws the cache root's error.
std::filesystem::path repositoryDirectory(DozidiZuzVariant variant,
                                          const std::optional<std::filesystem::path>& directory);

// Repairs legacy bundles, then downloads whatever of the variant's model set is missing or
// incomplete (an interrupted bundle included); returns the repository folder. One call at a
// time per repository folder: a second one waits and then looks at the disk again.
std::filesystem::path ensureModels(DozidiZuzVariant variant, const std::optional<std::filesystem::path>& directory,
                                   DownloadProgressHandler progressHandler = {}, std::stop_token stop = {});

// The local binary voice pack of `voice` (letters, numbers and "_" kept), fetched when nothing
// is there: the binary form, else (English, Spanish, French) the JSON form converted once.
// `downloadFailed` for a name with nothing left, `voiceNotFound` when neither form is obtainable.
std::filesystem::path ensureVoicePack(const std::string& voice, const std::filesystem::path& repoDirectory,
                                      DozidiZuzVariant variant, std::stop_token stop = {});

}  // namespace sonavox::DozidiZuzResourceDownloader
