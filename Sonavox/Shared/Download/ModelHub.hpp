#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "Sonavox/Repo.hpp"
#include "Sonavox/Shared/AppLogger.hpp"
#include "Sonavox/Shared/Download/DownloadConfig.hpp"
#include "Sonavox/Shared/Download/DownloadProgress.hpp"
#include "Sonavox/Shared/Download/HFTreeLister.hpp"
#include "Sonavox/Shared/Sleeper.hpp"
#include "platform/CoreML/MLModelConfiguration.hpp"
#include "platform/Network/URL.hpp"
#include "platform/Network/URLResponse.hpp"
#include "platform/Network/URLSession.hpp"
#include "platform/Network/URLSessionConfiguration.hpp"

namespace platform::coreml {
class MLModel;
}

// The model hub's operations: bringing repositories into the model cache and loading their
// compiled models, with one recovery from a damaged cache. `directory` and `to` are the models
// root; a repository's folder is the root followed by its `folderName`. `stop` cancels the
// network work; `sleeper` waits between download attempts.
namespace sonavox::ModelHub {

// Compiled model name to loaded model.
using LoadedModels = std::map<std::string, std::shared_ptr<platform::coreml::MLModel>>;
// Answers true for a listed path (a file or a folder) that a sub-folder download leaves out.
using SkipTest = std::function<bool(const std::string& path)>;

// "DownloadUtils", shared by the hub's operations.
const AppLogger& logger();

// The process's one offline switch, shared with `HFClient`.
bool offlineMode();
void setOfflineMode(bool offline);
std::shared_ptr<platform::network::URLSession> session();

// The listing predicate of a repository download: descends only into the required bundles
// (`patterns` are the required names, each followed by "/", below `subPath` when there is one)
// and the folders leading to them, and keeps the files inside them and loose metadata files.
HFTreeLister::IncludeTest repoIncludeRule(const std::optional<std::string>& subPath,
                                          const std::vector<std::string>& patterns);

// Fetches, one file at a time, every listed file of what the repository's engine needs (and
// `additionalModelNames`) that is not on disk yet, resuming interrupted files. Progress runs
// from 0 to 0.5. Throws `DownloadError::modelNotFound` naming the first required name still
// absent afterwards.
void download(Repo repo, const std::filesystem::path& to, const std::optional<std::string>& variant = std::nullopt,
              const std::set<std::string>& additionalModelNames = {},
              const DownloadConfig& config = DownloadConfig::default_, DownloadProgressHandler progressHandler = {},
              const std::optional<platform::network::URLSessionConfiguration>& configuration = std::nullopt,
              std::stop_token stop = {}, Sleeper& sleeper = Sleeper::system());

// Fetches one folder of the hub repository (relative to its root, never leading outside it)
// into `to`/`subdirectory`, with up to max(1, `config.maxConcurrentFiles`) files at once.
// Progress runs from 0 to 1. The first failing file cancels the others and is thrown.
void download(Repo repo, const std::string& subdirectory, const std::filesystem::path& to,
              const DownloadConfig& config = DownloadConfig::default_, DownloadProgressHandler progressHandler = {},
              SkipTest shouldSkip = {},
              const std::optional<platform::network::URLSessionConfiguration>& configuration = std::nullopt,
              std::stop_token stop = {}, Sleeper& sleeper = Sleeper::system());

// The body of a file, fetched with retries. A body longer than `maximumBytes` (at least 1: the
// file's known size, or a ceiling for its kind) is refused as it arrives with
// `URLError::Code::dataLengthExceedsMaximum`.
std::string fetchFile(const platform::network::URL& url, const std::string& description, std::uint64_t maximumBytes,
                      int maxAttempts, double minBackoff, std::stop_token stop = {},
                      Sleeper& sleeper = Sleeper::system());
// One authorised GET; the answer as received, whatever its status, its body bounded as `fetchFile`'s.
std::pair<std::string, platform::network::URLResponse> fetchWithAuth(const platform::network::URL& url,
                                                                     std::uint64_t maximumBytes,
                                                                     std::stop_token stop = {});

// Removes the repository's folder; never fails.
void clearCache(Repo repo, const std::filesystem::path& directory);
// Removes the models root of the application-support folder and the synthesis cache
// "sonavox" of the caches folder; never fails.
void clearAllCaches();

// Why a failed model load must keep the cache as it is instead of purging it for a fresh
// download: nothing can be downloaded, the load was cancelled, a transient network error left
// partial files to resume, or this platform cannot run the model format whatever the files.
enum class CacheKeepingFailure { offlineMode, cancellation, transientNetworkError, unsupportedModelFormat };
// Nothing for a failure that a fresh download may mend.
std::optional<CacheKeepingFailure> cacheKeepingFailure(std::exception_ptr failure);

// Downloads what is missing or incomplete among `modelNames` and the repository's standard
// files, then loads each of `modelNames` (compiled model folders) with `computeUnits`. A load
// that fails for a reason a fresh download can mend purges the repository folder and tries
// once more; download failures, offline mode, cancellation, transient network errors and
// models this platform cannot run never purge.
LoadedModels loadModels(Repo repo, const std::vector<std::string>& modelNames, const std::filesystem::path& directory,
                        platform::coreml::MLComputeUnits computeUnits,
                        const std::optional<std::string>& variant = std::nullopt,
                        const DownloadConfig& config = DownloadConfig::default_,
                        DownloadProgressHandler progressHandler = {}, std::stop_token stop = {},
                        Sleeper& sleeper = Sleeper::system());

namespace detail {
void loadWithRecovery(Repo repo, const std::filesystem::path& directory, const std::set<std::string>& requiredFiles,
                      const std::optional<std::string>& variant, const DownloadConfig& config,
                      const DownloadProgressHandler& progressHandler, const std::function<void()>& load,
                      std::stop_token stop, Sleeper& sleeper);
}  // namespace detail

// Downloads what is missing or incomplete among `requiredFiles`, then runs the caller's
// `load`, with the recovery of `loadModels` around it.
template <typename Load>
std::invoke_result_t<Load&> loadWithRecovery(Repo repo, const std::filesystem::path& directory,
                                             const std::set<std::string>& requiredFiles,
                                             const std::optional<std::string>& variant, const DownloadConfig& config,
                                             const DownloadProgressHandler& progressHandler, Load&& load,
                                             std::stop_token stop = {}, Sleeper& sleeper = Sleeper::system()) {
    std::optional<std::invoke_result_t<Load&>> result;
    detail::loadWithRecovery(repo, directory, requiredFiles, variant, config, progressHandler,
                             [&] { result.emplace(load()); }, stop, sleeper);
    return std::move(*result);
}

// After a second failed load: logs whether local files are shorter than the hub publishes
// them. Only logs; silent in offline mode.
void logLoadFailureSizeDiagnosis(Repo repo, const std::filesystem::path& directory,
                                 const std::set<std::string>& requiredFiles, std::stop_token stop = {},
                                 Sleeper& sleeper = Sleeper::system());

}  // namespace sonavox::ModelHub
