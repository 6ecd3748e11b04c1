/*
 * Brings a repository's models onto disk and loads them, with one second chance when the first
 * load fails. Each entry point builds a `CacheRequest`, asks it which names are pending, downloads
 * if there are some, then loads. A first load failure goes through `classifyFirstFailure`, which
 * either rethrows it and keeps the files or purges the repository folder so that the next check
 * fetches afresh. A second load failure is final: unless it is a cancellation it gets a size
 * diagnosis in the log, and the caller then receives it unchanged.
 */
#include <chrono>

#include "Sonavox/ModelNames.hpp"
#include "Sonavox/ModelRegistry.hpp"
#include "Sonavox/Shared/Download/DownloadError.hpp"
#include "Sonavox/Shared/Download/HFClient.hpp"
#include "Sonavox/Shared/Download/MLModelConfigurationUtils.hpp"
#include "Sonavox/Shared/Download/ModelCache.hpp"
#include "Sonavox/Shared/Download/ModelHub.hpp"
#include "Sonavox/Shared/Download/RetryPolicy.hpp"
#include "Sonavox/Shared/SystemInfo.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/Foundation/Numbers.hpp"

namespace sonavox::ModelHub {
namespace {

namespace fs = std::filesystem;
using platform::coreml::MLModel;
using platform::coreml::MLModelError;

// Quotes names for log lines: `a` and `b` give `["a", "b"]`, no names give `[]`. Quotes inside a
// name are not escaped, so the text is for reading, not parsing.
std::string arrayDescription(const std::vector<std::string>& names) {
    std::string text = "[";
    for (size_t i = 0; i < names.size(); ++i) text += (i == 0 ? "\"" : ", \"") + names[i] + "\"";
    return text + "]";
}

std::string revisionOf(Repo repo) {
    return ModelRegistry::mapRevision(std::string(remotePath(repo)), std::string(revision(repo)));
}

// What one load call works on: the repository folder, its revision and the names to fetch.
class CacheRequest {
public:
    CacheRequest(Repo repo, const fs::path& directory, const std::set<std::string>& requested,
                 const std::optional<std::string>& variant, const DownloadConfig& config,
                 const DownloadProgressHandler& progressHandler, std::stop_token stop, Sleeper& sleeper)
        : repo_(repo),
          directory_(directory),
          folder_(folderName(repo)),
          repositoryFolder_(directory / folder_),
          revision_(revisionOf(repo)),
          standardNames_(ModelNames::getRequiredModelNames(repo, variant)),
          variant_(variant),
          config_(config),
          progressHandler_(progressHandler),
          stop_(std::move(stop)),
          sleeper_(sleeper) {
        // Names that are already standard are left out, so the two sets never overlap. With
        // standard {A, B} and requested {B, C}, only C is additional.
        for (const auto& name : requested) {
            if (!standardNames_.contains(name)) additionalNames_.insert(name);
        }
    }

    const std::string& folder() const { return folder_; }
    const fs::path& repositoryFolder() const { return repositoryFolder_; }
    const std::set<std::string>& standardNames() const { return standardNames_; }
    const std::set<std::string>& additionalNames() const { return additionalNames_; }

    // Names that must be fetched: all of them for a folder of another revision, else the
    // missing and incomplete ones; sorted.
    std::vector<std::string> pendingNames(const std::set<std::string>& names) const {
        // Completeness is asked only of a folder that holds the wanted revision; otherwise the
        // files already there count for nothing. An empty result is what lets callers skip the
        // download.
        if (!ModelCache::holdsRevision(repositoryFolder_, revision_)) return {names.begin(), names.end()};
        return ModelCache::incompleteFiles(repositoryFolder_, names);
    }

    // Passes only the additional names, because the hub's download works out the standard ones
    // from the repository and variant.
    void download() const {
        ModelHub::download(repo_, directory_, variant_, additionalNames_, config_, progressHandler_, std::nullopt,
                           stop_, sleeper_);
    }

    // Returns when the failed first load calls for a purge and a second attempt; otherwise
    // rethrows the failure, keeping the cache.
    void classifyFirstFailure(std::exception_ptr failure) const {
        // For a kept failure `rethrowIfKept` throws while this argument is being built, so neither
        // this log line nor the purge below is reached.
        logger().warning("First load failed: " + rethrowIfKept(failure));
        logger().info("Deleting cache and re-downloading\u2026");
        ModelCache::purgeCorruptedCache(repositoryFolder_);
    }

    // A first attempt that failed before loading (the folder could not be made, or the files not
    // fetched) is logged like a failed load, but never purges: the files fetched so far resume.
    [[noreturn]] void classifyFailedFetch(std::exception_ptr failure) const {
        logger().warning("First load failed: " + rethrowIfKept(failure));
        std::rethrow_exception(failure);
    }

    void diagnoseSecondFailure(std::exception_ptr failure, const std::set<std::string>& requiredFiles) const {
        if (!RetryPolicy::isCancellation(failure)) {
            logLoadFailureSizeDiagnosis(repo_, directory_, requiredFiles, stop_, sleeper_);
        }
    }

private:
    // Rethrows, with its log line, a failure after which the cache is kept. Returns the failure's
    // description otherwise.
    static std::string rethrowIfKept(std::exception_ptr failure) {
        const auto description = localizedDescription(failure);
        const auto kept = cacheKeepingFailure(failure);
        if (!kept) return description;
        switch (*kept) {
            case CacheKeepingFailure::offlineMode:
                logger().warning("Offline mode: load failed and re-download blocked. " + description);
                break;
            case CacheKeepingFailure::cancellation:
                logger().info("Load cancelled; preserving model cache. " + description);
                break;
            case CacheKeepingFailure::transientNetworkError:
                logger().warning("Load failed with transient network error; preserving model cache for resume. " +
                                 description);
                break;
            case CacheKeepingFailure::unsupportedModelFormat:
                logger().error("Load failed because this platform cannot run the model format; preserving model "
                               "cache. " +
                               description);
                break;
        }
        // Each case above ends here, so a returned description means that the failure gave no
        // reason to keep the cache.
        std::rethrow_exception(failure);
    }

    const Repo repo_;
    const fs::path directory_;
    // Must stay declared ahead of `repositoryFolder_`, which is built from it: members are
    // initialised in declaration order.
    const std::string folder_;
    const fs::path repositoryFolder_;
    const std::string revision_;
    const std::set<std::string> standardNames_;
    std::set<std::string> additionalNames_;
    const std::optional<std::string> variant_;
    const DownloadConfig config_;
    // Held by reference, like `sleeper_`, so the caller's handler must outlive the request. Both
    // entry points keep the request as a local and pass a handler that lives for the whole call.
    const DownloadProgressHandler& progressHandler_;
    const std::stop_token stop_;
    Sleeper& sleeper_;
};

// Loads in the caller's order and fills the upper half of the progress range. The first model that
// fails throws, and those loaded before it are dropped with the local map. A name given twice is
// loaded twice, and the later model replaces the earlier one.
LoadedModels loadCompiledModels(const CacheRequest& request, const std::vector<std::string>& modelNames,
                                platform::coreml::MLComputeUnits computeUnits,
                                const DownloadProgressHandler& progressHandler) {
    const auto configuration = MLModelConfigurationUtils::defaultConfiguration(computeUnits);
    LoadedModels models;
    const auto count = static_cast<double>(modelNames.size());
    for (size_t i = 0; i < modelNames.size(); ++i) {
        const auto& name = modelNames[i];
        const auto path = request.repositoryFolder() / name;
        // The layout is checked before the load, and a failure here is thrown inside the caller's
        // try block, so it goes through the same keep-or-purge decision as a failed load.
        ModelCache::validateCompiledModelLayout(path, name);
        if (progressHandler) {
            // With four models the reports are 0.5, 0.625, 0.75 and 0.875, each sent before its
            // model is loaded; 1.0 follows the loop. An empty list skips the loop, so `count`
            // never divides as zero.
            progressHandler({0.5 + (static_cast<double>(i) * 0.5) / count, DownloadPhase::compiling(name)});
        }
        const auto start = std::chrono::steady_clock::now();
        auto model = MLModel::load(path, configuration);
        const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
        models[name] = std::move(model);
        logger().info("Compiled model " + name + " in " + platform::foundation::formatFixed(elapsed.count(), 2) + " ms :: " +
                      SystemInfo::summary());
    }
    if (progressHandler) progressHandler({1.0, DownloadPhase::compiling("")});
    return models;
}

}  // namespace

// The order decides the answer: while offline mode is on, even a cancellation is reported as
// `offlineMode`. A purge at that point would delete files that cannot be fetched again.
std::optional<CacheKeepingFailure> cacheKeepingFailure(std::exception_ptr failure) {
    if (HFClient::offlineMode()) return CacheKeepingFailure::offlineMode;
    if (RetryPolicy::isCancellation(failure)) return CacheKeepingFailure::cancellation;
    if (RetryPolicy::isRetryable(failure)) return CacheKeepingFailure::transientNetworkError;
    try {
        // An `exception_ptr` cannot be inspected directly, so the failure is thrown again to match
        // it by type. Other `MLModelError` codes and other exception types fall through to the
        // empty answer below.
        std::rethrow_exception(failure);
    } catch (const MLModelError& error) {
        if (error.code() == MLModelError::Code::unsupportedModelFormat) return CacheKeepingFailure::unsupportedModelFormat;
    } catch (...) {
    }
    return std::nullopt;
}

namespace detail {

// Both fetches sit outside the try blocks, so a failed download goes straight to the caller with
// no purge and no diagnosis. `load` may run twice, so it must bear being repeated after failing
// partway.
void loadWithRecovery(Repo repo, const fs::path& directory, const std::set<std::string>& requiredFiles,
                      const std::optional<std::string>& variant, const DownloadConfig& config,
                      const DownloadProgressHandler& progressHandler, const std::function<void()>& load,
                      std::stop_token stop, Sleeper& sleeper) {
    SystemInfo::logOnce(logger());
    const CacheRequest request(repo, directory, requiredFiles, variant, config, progressHandler, stop, sleeper);
    const auto ensureCached = [&] {
        // Only the caller's names decide whether to download, so a missing standard file alone
        // does not start one. `loadModels` checks both sets.
        const auto pending = request.pendingNames(requiredFiles);
        if (pending.empty()) {
            logger().info("Found " + request.folder() + " locally, no download needed");
            return;
        }
        const auto path = request.repositoryFolder().string();
        if (HFClient::offlineMode()) {
            logger().error("Offline mode: required models missing or incomplete at " + path + ": " +
                           arrayDescription(pending));
            throw DownloadError::modelMissing(request.folder(), pending);
        }
        logger().info("Models missing or incomplete in cache at " + path + ": " + arrayDescription(pending));
        request.download();
    };

    ensureCached();
    try {
        load();
        return;
    } catch (...) {
        request.classifyFirstFailure(std::current_exception());
    }
    ensureCached();
    try {
        load();
    } catch (...) {
        request.diagnoseSecondFailure(std::current_exception(), requiredFiles);
        // The diagnosis catches its own listing errors, so the exception being handled here is
        // still the one from `load`.
        throw;
    }
}

}  // namespace detail

LoadedModels loadModels(Repo repo, const std::vector<std::string>& modelNames, const fs::path& directory,
                        platform::coreml::MLComputeUnits computeUnits, const std::optional<std::string>& variant,
                        const DownloadConfig& config, DownloadProgressHandler progressHandler, std::stop_token stop,
                        Sleeper& sleeper) {
    SystemInfo::logOnce(logger());
    const std::set<std::string> requested(modelNames.begin(), modelNames.end());
    const CacheRequest request(repo, directory, requested, variant, config, progressHandler, stop, sleeper);
    // Standard files count too, even those the caller does not load, so a missing one is enough to
    // start a download.
    auto allNames = request.standardNames();
    allNames.insert(request.additionalNames().begin(), request.additionalNames().end());

    const auto ensureCached = [&] {
        fs::create_directories(directory);
        const auto pending = request.pendingNames(allNames);
        if (pending.empty()) {
            logger().info("Found " + request.folder() + " locally, no download needed");
            // No download will report progress in this case, so the halfway mark is sent here and
            // loading goes on from 0.5 as it would after a fetch.
            if (progressHandler) progressHandler({0.5, DownloadPhase::downloading(0, 0)});
            return;
        }
        const auto path = request.repositoryFolder().string();
        if (HFClient::offlineMode()) {
            logger().error("Offline mode: required models missing at " + path + ": " + arrayDescription(pending));
            throw DownloadError::modelMissing(request.folder(), pending);
        }
        logger().info("Models not found in cache at " + path);
        request.download();
    };

    // Fetching has its own try block so that its failures reach `classifyFailedFetch`. Sharing the
    // block of the first load could purge the partly fetched files.
    try {
        ensureCached();
    } catch (...) {
        request.classifyFailedFetch(std::current_exception());
    }
    try {
        return loadCompiledModels(request, modelNames, computeUnits, progressHandler);
    } catch (...) {
        request.classifyFirstFailure(std::current_exception());
    }
    // Here fetch and load share one block: no third attempt follows, so a failure of either gets
    // the diagnosis and is rethrown.
    try {
        ensureCached();
        return loadCompiledModels(request, modelNames, computeUnits, progressHandler);
    } catch (...) {
        request.diagnoseSecondFailure(std::current_exception(), allNames);
        throw;
    }
}

void logLoadFailureSizeDiagnosis(Repo repo, const fs::path& directory, const std::set<std::string>& requiredFiles,
                                 std::stop_token stop, Sleeper& sleeper) {
    if (HFClient::offlineMode()) return;
    const std::string folder(folderName(repo));
    const auto sub = subPath(repo);
    const auto subPathText = sub ? std::optional<std::string>(*sub) : std::nullopt;
    std::vector<std::string> wanted;
    for (const auto& name : requiredFiles) wanted.push_back(sub ? *subPathText + "/" + name : name);
    // Accepts a wanted name, what lies inside it, and the folders leading to it. With
    // `v2/A.mlmodelc` wanted, the folder `v2` and the file `v2/A.mlmodelc/x` pass, while
    // `v2/A.mlmodelc2` does not, because the prefix ends in a slash.
    const auto include = [&wanted](const std::string& path, bool isDirectory) {
        for (const auto& w : wanted) {
            if (w == path || path.starts_with(w + "/")) return true;
            if (isDirectory && w.starts_with(path + "/")) return true;
        }
        return false;
    };

    std::vector<RemoteFile> listed;
    // A failed listing is only logged, because an exception leaving this function would replace
    // the load failure that the caller is about to rethrow.
    try {
        listed = HFTreeLister::listTree(std::string(remotePath(repo)), revisionOf(repo), subPathText.value_or(""),
                                        include,
                                        HFTreeLister::fetch(HFClient::session(), DownloadConfig::default_.stallWindow, stop),
                                        stop, sleeper);
    } catch (...) {
        logger().warning("Load-failure size diagnosis unavailable: " + localizedDescription(std::current_exception()));
        return;
    }
    const auto undersized = ModelCache::undersizedFiles(listed, directory / folder, subPathText);
    if (!undersized.empty()) {
        std::string entries;
        for (size_t i = 0; i < undersized.size(); ++i) entries += (i == 0 ? "" : ", ") + undersized[i];
        logger().error("Load still failing and " + std::to_string(undersized.size()) + " " + folder +
                       " file(s) are smaller than their published HuggingFace size \u2014 the cache is truncated; "
                       "clear it (ModelHub.clearCache) and re-download: " +
                       entries);
        return;
    }
    logger().error("Load still failing but all " + std::to_string(listed.size()) + " required " + folder +
                   " files match their published HuggingFace sizes \u2014 the download is intact and re-downloading "
                   "cannot fix this. The model likely cannot run on this hardware/OS (see issue #828); try a "
                   "different precision or variant.");
}

}  // namespace sonavox::ModelHub
