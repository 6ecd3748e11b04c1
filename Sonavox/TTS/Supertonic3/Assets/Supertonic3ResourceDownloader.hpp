#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "Sonavox/Shared/AppLogger.hpp"
#include "Sonavox/Shared/Download/DownloadProgress.hpp"
#include "Sonavox/TTS/Supertonic3/Supertonic3Voice.hpp"
#include "Sonavox/TTS/Supertonic3/Supertonic3VoiceStyle.hpp"

// Brings the Supertonic-3 models, configuration, Unicode indexer and voice styles into the cache,
// fetching from the model hub what is missing. `directory` is a cache root (nil: the synthesis
// cache + "Models", created when missing); the files lie in its "supertonic-3" folder. Download
// errors are `Supertonic3Error::downloadFailed`; a cancellation stays a cancellation. The progress
// handler is called only while something is downloaded.
namespace sonavox::Supertonic3ResourceDownloader {

const AppLogger& logger();

// The repository folder once every file the vector-estimator variant needs is there.
std::filesystem::path ensureModels(const std::optional<std::filesystem::path>& directory,
                                   const std::optional<std::string>& veVariant,
                                   DownloadProgressHandler progressHandler = {}, std::stop_token stop = {});

// The voice's style file, "voice_styles/" + raw value + ".json" in the repository folder, fetched
// alone when missing.
std::filesystem::path downloadVoiceStyle(Supertonic3Voice voice, const std::optional<std::filesystem::path>& directory,
                                         DownloadProgressHandler progressHandler = {}, std::stop_token stop = {});

// `downloadVoiceStyle`, then `Supertonic3VoiceStyle::load` of the file.
Supertonic3VoiceStyle loadVoiceStyle(Supertonic3Voice voice, const std::optional<std::filesystem::path>& directory,
                                     DownloadProgressHandler progressHandler = {}, std::stop_token stop = {});

}  // namespace sonavox::Supertonic3ResourceDownloader
