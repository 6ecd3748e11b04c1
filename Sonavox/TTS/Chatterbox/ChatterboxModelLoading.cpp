/*
 * Turns a Source description into four loaded models and usable auxiliary files.
 * ensureAndLoadModels checks the cache, downloads if something is missing and then opens the
 * models; the engine's own loader next passes its parsing step to loadAuxWithRepair, which can
 * delete and fetch the auxiliary files again through ensureAuxAssets. Nothing is kept in memory
 * between calls: the files in the repository directory are the shared state, and their presence
 * decides what is fetched.
 */
#include "Sonavox/TTS/Chatterbox/ChatterboxModelLoading.hpp"

#include <set>

#include "Sonavox/ModelRegistry.hpp"
#include "Sonavox/Shared/Download/AssetDownloader.hpp"
#include "Sonavox/Shared/Download/DownloadConfig.hpp"
#include "Sonavox/Shared/Download/HFClient.hpp"
#include "Sonavox/Shared/Download/ModelCache.hpp"
#include "Sonavox/Shared/Download/ModelHub.hpp"
#include "Sonavox/Shared/Download/RetryPolicy.hpp"
#include "Sonavox/TTS/Shared/TtsCacheDirectory.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/CoreML/MLModelConfiguration.hpp"

namespace sonavox::ChatterboxModelLoading {
namespace {

namespace fs = std::filesystem;

// The ceiling of an auxiliary file; the embedding tables are the largest, some tens of MiB.
constexpr std::uint64_t auxFileMaximumBytes = 256 * 1024 * 1024;

// Looks at the directory entry itself without following links, so a link whose target is gone
// still counts as present. Errors do not throw.
bool isPresent(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
}

// Auxiliary files are tested for existence alone; damaged content first shows when the engine
// parses them, which is the case loadAuxWithRepair handles.
bool isCached(const Source& source, const fs::path& repoDir) {
    const std::set<std::string> models(source.modelFiles.begin(), source.modelFiles.end());
    if (!ModelCache::incompleteFiles(repoDir, models).empty()) return false;
    for (const auto& file : source.auxFiles) {
        if (!isPresent(repoDir / file)) return false;
    }
    return true;
}

}  // namespace

fs::path defaultCacheRoot() {
    const auto root = TtsCacheDirectory::ensure() / "Models";
    if (!isPresent(root)) fs::create_directories(root);
    return root;
}

Models ensureAndLoadModels(const Source& source, const fs::path& base, const fs::path& repoDir,
                           const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    if (isCached(source, repoDir)) {
        source.logger->info(source.foundMessage + repoDir.string());
    } else {
        source.logger->info(source.downloadMessage);
        ModelHub::download(source.repo, base, source.variant, {}, DownloadConfig::default_, progressHandler, std::nullopt, stop);
        // Fills in auxiliary files still absent after the hub download; those already on disk are
        // skipped.
        ensureAuxAssets(source, repoDir, stop);
    }
    Models models;
    platform::coreml::MLModelConfiguration configuration;
    configuration.computeUnits = platform::coreml::MLComputeUnits::cpuAndGPU;
    // The index ties each model to its place in modelFiles, and both engines read the result by
    // position, so the two orders must stay the same.
    for (std::size_t i = 0; i < models.size(); ++i) models[i] = platform::coreml::MLModel::load(repoDir / source.modelFiles[i], configuration);
    return models;
}

// The transport refuses every scheme but http and https (URLError unsupportedURL), so each answer
// fetched here is an HTTP one.
void ensureAuxAssets(const Source& source, const fs::path& repoDir, std::stop_token stop) {
    for (const auto& file : source.auxFiles) {
        const auto destination = repoDir / file;
        if (isPresent(destination)) continue;
        // The listed name may contain a subdirectory, which has to exist before the file is
        // written.
        fs::create_directories(destination.parent_path());
        const auto address = ModelRegistry::baseURL() + "/" + ModelRegistry::mapRepoPath(source.repository) + "/resolve/main/" + file;
        const auto url = platform::network::URL::parse(address);
        if (!url) throw ModelRegistry::Error::invalidURL(address);
        const auto body = AssetDownloader::fetchData(*url, source.descriptionPrefix + file, auxFileMaximumBytes,
                                                     *HFClient::session(), *source.logger, stop);
        AssetDownloader::defaultDataWriter(body, destination);
    }
}

void loadAuxWithRepair(const Source& source, const fs::path& repoDir, const std::function<void()>& loadAux, std::stop_token stop) {
    try {
        loadAux();
        return;
    } catch (const std::exception& error) {
        const auto current = std::current_exception();
        // Tested before anything is deleted, so offline the existing files stay on disk and the
        // original error reaches the caller.
        if (HFClient::offlineMode()) {
            source.logger->warning(std::string("Offline mode: aux assets failed to load and re-fetch blocked. ") + error.what());
            throw;
        }
        if (RetryPolicy::isCancellation(current)) throw;
        source.logger->warning(std::string("Aux assets failed to load (") + error.what() + "); re-fetching");
    }
    // The error does not say which file is bad, so the whole auxiliary list is removed. Without
    // the removal ensureAuxAssets would find the files present and fetch nothing.
    for (const auto& file : source.auxFiles) {
        std::error_code ignored;
        fs::remove(repoDir / file, ignored);
    }
    ensureAuxAssets(source, repoDir, stop);
    // Runs outside the try block: a second failure goes straight to the caller and starts no
    // further repair.
    loadAux();
}

}  // namespace sonavox::ChatterboxModelLoading
