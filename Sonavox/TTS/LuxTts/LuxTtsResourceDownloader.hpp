#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "Sonavox/Shared/AppLogger.hpp"
#include "Sonavox/Shared/Download/DownloadProgress.hpp"

// Brings the LuxTTS models of one variant into the cache, fetching the repository from the model
// hub when any required file is missing. `directory` is a cache root (nil: the synthesis cache +
// "Models", created when missing); the files lie in its "luxtts" folder. Download errors are
// `LuxTtsError::downloadFailed`; a cancellation stays a cancellation.
namespace sonavox::LuxTtsResourceDownloader {

const AppLogger& logger();

// The model folder once every required file of the variant is there.
std::filesystem::path ensureModels(const std::optional<std::filesystem::path>& directory, const std::string& variant,
                                   DownloadProgressHandler progressHandler = {}, std::stop_token stop = {});

}  // namespace sonavox::LuxTtsResourceDownloader
