#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "Sonavox/Repo.hpp"
#include "Sonavox/Shared/AppLogger.hpp"
#include "Sonavox/Shared/Download/DownloadProgress.hpp"

namespace platform::coreml {
class MLModel;
}

// The steps both Chatterbox loaders share: the cache check, the hub download, the auxiliary files
// fetched one by one, the four models, and the single repair of the auxiliary files.
namespace sonavox::ChatterboxModelLoading {

// One engine's model set as found on the hub and in the cache.
struct Source {
    Repo repo;
    // The literal hub path the auxiliary files are fetched from.
    std::string repository;
    // "chatterbox " or "chatterbox-nano ": the fetch description's prefix.
    std::string descriptionPrefix;
    // prefill, decode, flow, vocoder.
    std::array<std::string, 4> modelFiles;
    std::vector<std::string> auxFiles;
    std::optional<std::string> variant;
    std::string foundMessage;
    std::string downloadMessage;
    const AppLogger* logger;
};

using Models = std::array<std::shared_ptr<platform::coreml::MLModel>, 4>;

// `TtsCacheDirectory::ensure()` + "Models", created when missing.
std::filesystem::path defaultCacheRoot();

// Finds the set in `repoDir` or downloads it (compiled models that are missing or incomplete, and
// missing auxiliary files), then loads the four models in order with CPU and GPU.
Models ensureAndLoadModels(const Source& source, const std::filesystem::path& base, const std::filesystem::path& repoDir,
                           const DownloadProgressHandler& progressHandler, std::stop_token stop);

// Fetches each auxiliary file that does not exist yet, one at a time, written atomically.
void ensureAuxAssets(const Source& source, const std::filesystem::path& repoDir, std::stop_token stop);

// Runs `loadAux`; after a failure that is neither offline nor a cancellation, deletes the auxiliary
// files, fetches them again and runs `loadAux` once more.
void loadAuxWithRepair(const Source& source, const std::filesystem::path& repoDir, const std::function<void()>& loadAux,
                       std::stop_token stop);

}  // namespace sonavox::ChatterboxModelLoading
