#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>

#include "Sonavox/Shared/AppLogger.hpp"
#include "Sonavox/Shared/Download/DownloadProgress.hpp"
#include "Sonavox/TTS/Inflect/InflectVariant.hpp"

// Brings a variant's nine Inflect models into the cache root's repository folder.
namespace sonavox::InflectResourceDownloader {

const AppLogger& logger();

// The repository folder once every model is there; a missing or incomplete one fetches the
// repository (`downloadFailed` with the hub's error). `directory` nil: the synthesis cache + "Models".
std::filesystem::path ensureModels(InflectVariant variant, const std::optional<std::filesystem::path>& directory,
                                   DownloadProgressHandler progressHandler = {}, std::stop_token stop = {});

}  // namespace sonavox::InflectResourceDownloader
