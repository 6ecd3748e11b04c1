/*
 * Downloads model repositories into local folders and clears them again. Both downloads take the
 * same path: refuse when offline, list the remote tree, make the target folder hold the revision,
 * then hand each file to FileDownloader::ensure. The first picks the files a repository's required
 * models need, fetches them one after another and checks at the end that every required name
 * exists; the second takes a whole sub-folder and shares its files among worker threads. The
 * smaller functions pass single requests and the offline switch on to HFClient and FileDownloader.
 */
#include "Sonavox/Shared/Download/ModelHub.hpp"

#include <algorithm>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <thread>

#include "Sonavox/ModelNames.hpp"
#include "Sonavox/ModelRegistry.hpp"
#include "Sonavox/Shared/Download/ConcurrentProgress.hpp"
#include "Sonavox/Shared/Download/DownloadError.hpp"
#include "Sonavox/Shared/Download/FileDownloader.hpp"
#include "Sonavox/Shared/Download/HFClient.hpp"
#include "Sonavox/Shared/Download/ModelCache.hpp"
#include "Sonavox/Shared/Download/ProgressReporter.hpp"
#include "platform/Foundation/FileManager.hpp"
#include "platform/Foundation/Numbers.hpp"
#include "platform/Foundation/Precondition.hpp"

namespace sonavox::ModelHub {
namespace {

namespace fs = std::filesystem;
using platform::network::URLSession;
using platform::network::URLSessionConfiguration;

// Used by fetchWithAuth alone; listings take their timeout from listingIdleTimeout.
constexpr double requestTimeout = 1800;

// Makes the folder hold the revision; a file-system failure is the hub's own error, naming `name`.
void prepareFolder(const fs::path& folder, const std::string& revision, const std::string& name) {
    try {
        ModelCache::prepareForDownload(folder, revision);
    } catch (const fs::filesystem_error&) {
        // The original error is kept inside the new one as its cause. Exceptions of other types
        // pass through unchanged.
        throw DownloadError::downloadFailed(name, std::current_exception());
    }
}

// The session that lists a repository: a private one made from the caller's configuration,
// invalidated on the way out, else the shared one.
class ListingSession {
public:
    explicit ListingSession(const std::optional<URLSessionConfiguration>& configuration)
        : session_(configuration ? URLSession::make(*configuration) : HFClient::session()),
          owned_(configuration.has_value()) {}
    ~ListingSession() {
        // The shared session must stay usable for others, so only a session made here is
        // invalidated. The object has to live as long as fetchers built on its session are in use,
        // which is why the downloads hold it as a local variable.
        if (owned_) session_->finishTasksAndInvalidate();
    }
    ListingSession(const ListingSession&) = delete;
    ListingSession& operator=(const ListingSession&) = delete;

    const std::shared_ptr<URLSession>& session() const { return session_; }

private:
    std::shared_ptr<URLSession> session_;
    bool owned_;
};

// A listing that receives nothing for a stall window fails as timed out, and is retried.
double listingIdleTimeout(const DownloadConfig& config) {
    // A stall window of zero or less falls back to the general timeout.
    return config.stallWindow > 0 ? config.stallWindow : config.timeout;
}

// True for a bundle folder itself, such as "a/M.mlmodelc", and for whatever lies in one, such as
// "a/M.mlmodelc/weights/w.bin". The slash in the search keeps a name like "M.mlmodelcache" from
// matching.
bool isModelBundle(const std::string& path) {
    return path.ends_with(".mlmodelc") || path.ends_with(".mlpackage") ||
           path.find(".mlmodelc/") != std::string::npos || path.find(".mlpackage/") != std::string::npos;
}

std::string lastComponent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::int64_t totalBytes(const std::vector<RemoteFile>& files) {
    return std::accumulate(files.begin(), files.end(), std::int64_t{0},
                           [](std::int64_t sum, const RemoteFile& file) {
                               // A file of unknown size (-1) adds nothing, and the sum stops at
                               // the largest value instead of overflowing.
                               return platform::foundation::saturatingAdd(sum, std::max<std::int64_t>(0, file.size));
                           });
}

std::optional<std::string> subPathOf(Repo repo) {
    const auto sub = subPath(repo);
    return sub ? std::optional<std::string>(*sub) : std::nullopt;
}

// Both downloads take the revision from here once and use the same value for the listing, the
// folder's marker and the file requests.
std::string revisionOf(Repo repo) {
    return ModelRegistry::mapRevision(std::string(remotePath(repo)), std::string(revision(repo)));
}

// Required plain files that a sub-path listing did not bring, looked for at the repository's root.
std::vector<RemoteFile> rootFallback(const std::string& remote, const std::string& revision,
                                     const std::set<std::string>& required, const std::vector<RemoteFile>& listed,
                                     const HFTreeLister::PageFetcher& fetch, std::stop_token stop,
                                     Sleeper& sleeper) {
    std::set<std::string> listedNames;
    // Names are compared by their last component, so "v2/config.json" in the listing satisfies a
    // required "config.json".
    for (const auto& file : listed) listedNames.insert(lastComponent(file.path));
    std::set<std::string> missing;
    for (const auto& name : required) {
        // Model bundles are folders, so they could not be matched against single files at the
        // root.
        if (name.ends_with(".mlmodelc") || name.ends_with(".mlpackage")) continue;
        if (!listedNames.contains(lastComponent(name))) missing.insert(name);
    }
    // Saves a request to the hub when the sub-path already had everything.
    if (missing.empty()) return {};
    return HFTreeLister::listTree(
        remote, revision, "",
        [&missing](const std::string& path, bool isDirectory) {
            // Refusing every directory keeps the search to the root folder itself. The reference
            // to missing is valid because listTree finishes before this function returns.
            return !isDirectory && missing.contains(lastComponent(path));
        },
        fetch, stop, sleeper);
}

}  // namespace

const AppLogger& logger() {
    static const AppLogger shared("DownloadUtils");
    return shared;
}

bool offlineMode() { return HFClient::offlineMode(); }

void setOfflineMode(bool offline) { HFClient::setOfflineMode(offline); }

std::shared_ptr<URLSession> session() { return HFClient::session(); }

// Builds the rule that decides which folders are entered and which files are kept. Patterns are
// path prefixes that download ends with "/", so "Enc/" does not match "Encoder/x". An empty
// pattern list sets no limit beyond the sub-path.
HFTreeLister::IncludeTest repoIncludeRule(const std::optional<std::string>& subPath,
                                          const std::vector<std::string>& patterns) {
    // Both arguments are captured by copy, so the rule can be kept after the caller's values are
    // gone.
    return [subPath, patterns](const std::string& path, bool isDirectory) {
        const auto insidePattern = [&] {
            return std::any_of(patterns.begin(), patterns.end(), [&](const auto& p) { return path.starts_with(p); });
        };
        // Lets the listing pass through the folders above a wanted one: "a" leads to
        // "a/M.mlmodelc/". The wanted folder itself matches as well, since its path plus "/"
        // equals the pattern.
        const auto leadsToPattern = [&] {
            return std::any_of(patterns.begin(), patterns.end(),
                               [&](const auto& p) { return p.starts_with(path + "/"); });
        };
        if (!subPath) {
            if (isDirectory) return patterns.empty() || insidePattern() || leadsToPattern();
            const bool metadata = path.ends_with(".json") || path.ends_with(".txt");
            return patterns.empty() || insidePattern() ||
                   std::any_of(patterns.begin(), patterns.end(), [&](const auto& p) { return path + "/" == p; }) ||
                   metadata;
        }
        const bool belowSubPath = path.starts_with(*subPath + "/");
        if (isDirectory) {
            // Below a sub-path, ordinary folders are all entered, but a bundle only when it is
            // wanted; otherwise each model next to the required ones would be listed too.
            if (isModelBundle(path)) {
                if (patterns.empty()) return path == *subPath || belowSubPath;
                return std::any_of(patterns.begin(), patterns.end(),
                                   [&](const auto& p) { return (path + "/").starts_with(p); }) ||
                       leadsToPattern();
            }
            return path == *subPath || belowSubPath || insidePattern() || leadsToPattern();
        }
        const bool metadata = path.ends_with(".json") || path.ends_with(".model") || path.ends_with(".bin");
        // Metadata files are kept even when no pattern names them, but not from inside a bundle,
        // where a ".bin" file belongs to that model and comes only with it.
        return belowSubPath && (patterns.empty() || insidePattern() || (!isModelBundle(path) && metadata));
    };
}

void download(Repo repo, const fs::path& to, const std::optional<std::string>& variant,
              const std::set<std::string>& additionalModelNames, const DownloadConfig& config,
              DownloadProgressHandler progressHandler, const std::optional<URLSessionConfiguration>& configuration,
              std::stop_token stop, Sleeper& sleeper) {
    const std::string folder(folderName(repo));
    if (HFClient::offlineMode()) throw DownloadError::networkDisabled("download(" + folder + ")");
    logger().info("Downloading " + folder + " from HuggingFace...");
    const ListingSession listing(configuration);

    const auto repositoryFolder = to / folder;
    const std::string remote(remotePath(repo));
    const auto revision = revisionOf(repo);
    const auto subPath = subPathOf(repo);
    auto required = ModelNames::getRequiredModelNames(repo, variant);
    // Extra names become patterns like the required ones and must exist at the end as well.
    required.insert(additionalModelNames.begin(), additionalModelNames.end());
    std::vector<std::string> patterns;
    // The slash at the end makes a pattern cover a whole name. With the sub-path "v2", the name
    // "M.mlmodelc" gives "v2/M.mlmodelc/".
    for (const auto& name : required) patterns.push_back(subPath ? *subPath + "/" + name + "/" : name + "/");

    if (progressHandler) progressHandler({0.0, DownloadPhase::listing()});
    const auto fetch = HFTreeLister::fetch(listing.session(), listingIdleTimeout(config), stop);
    auto files = HFTreeLister::listTree(remote, revision, subPath.value_or(""), repoIncludeRule(subPath, patterns), fetch,
                                        stop, sleeper);
    if (subPath) {
        // Root files have no sub-path prefix and are appended last, so their local paths are the
        // same as their remote ones.
        auto rootFiles = rootFallback(remote, revision, required, files, fetch, stop, sleeper);
        files.insert(files.end(), rootFiles.begin(), rootFiles.end());
    }

    // Runs after the listing on purpose: this step may empty a folder that holds another revision,
    // so a listing that fails leaves the existing files in place.
    prepareFolder(repositoryFolder, revision, folder);
    const int count = static_cast<int>(files.size());
    logger().info("Found " + std::to_string(count) + " files to download");
    const auto total = totalBytes(files);
    const ProgressReporter reporter{progressHandler, 0.5};
    // Bytes of the files finished so far, the base on which the live callback of the current file
    // builds.
    std::int64_t bytesDone = 0;
    for (int i = 0; i < count; ++i) {
        const auto& file = files[static_cast<size_t>(i)];
        auto localPath = file.path;
        // The sub-path does not appear on disk: with "v2", the remote "v2/M.mlmodelc/a" is stored
        // as "M.mlmodelc/a" in the repository folder.
        if (subPath && localPath.starts_with(*subPath + "/")) localPath = localPath.substr(subPath->size() + 1);
        const auto outcome = FileDownloader::ensure(file, remote, repositoryFolder / localPath, revision,
                                                    repositoryFolder, config, configuration,
                                                    reporter.liveBytesCallback(bytesDone, total, i, count), stop, sleeper);
        if (outcome == FileDownloader::Outcome::createdEmpty) continue;
        // Files already present advance the byte count too, or the progress of later files would
        // start too low; they just cause no log line or completion report of their own.
        bytesDone = platform::foundation::saturatingAdd(bytesDone, std::max<std::int64_t>(0, file.size));
        if (outcome == FileDownloader::Outcome::alreadyPresent) continue;
        if ((i + 1) % 10 == 0 || i + 1 == count) {
            logger().info("Downloaded " + std::to_string(i + 1) + "/" + std::to_string(count) + " files");
        }
        reporter.reportFileCompleted(i + 1, count, bytesDone, total);
    }

    // Looks at the disk, not at the listing, so a required name that the hub never listed is
    // caught here. The first missing name in sorted order is reported.
    const auto missing = ModelCache::missingModels(repositoryFolder, required);
    if (!missing.empty()) throw DownloadError::modelNotFound(missing.front());
    logger().info("Downloaded all required models for " + folder);
}

void download(Repo repo, const std::string& subdirectory, const fs::path& to, const DownloadConfig& config,
              DownloadProgressHandler progressHandler, SkipTest shouldSkip,
              const std::optional<URLSessionConfiguration>& configuration, std::stop_token stop, Sleeper& sleeper) {
    const std::string folder(folderName(repo));
    if (HFClient::offlineMode()) throw DownloadError::networkDisabled("download(" + folder + "/" + subdirectory + ")");
    // An empty sub-folder means the whole repository. Any other must pass the path check before it
    // is joined to the local folder, and it is refused before a session is made or a request sent.
    if (!subdirectory.empty() && !HFTreeLister::isSafeRepositoryPath(subdirectory)) {
        throw std::invalid_argument("The sub-folder \"" + subdirectory + "\" does not lie inside the repository");
    }
    const ListingSession listing(configuration);
    if (progressHandler) progressHandler({0.0, DownloadPhase::listing()});
    const std::string remote(remotePath(repo));
    const auto revision = revisionOf(repo);
    const auto files = HFTreeLister::listTree(
        remote, revision, subdirectory,
        [&shouldSkip](const std::string& path, bool) { return !(shouldSkip && shouldSkip(path)); },
        HFTreeLister::fetch(listing.session(), listingIdleTimeout(config), stop), stop, sleeper);
    // The revision marker belongs to the sub-folder, not to the target folder above it, so
    // switching one sub-folder leaves its siblings alone. An empty sub-folder gives a path ending
    // in "/", which prepareForDownload handles.
    prepareFolder(to / subdirectory, revision, folder + "/" + subdirectory);

    const int count = static_cast<int>(files.size());
    logger().info("Found " + std::to_string(count) + " files in " + subdirectory);
    const auto total = totalBytes(files);
    // With no files there will be no completion to report, so progress goes to 1.0 at once.
    if (progressHandler) progressHandler({count == 0 ? 1.0 : 0.0, DownloadPhase::downloading(0, count)});
    const auto progress = std::make_shared<ConcurrentProgress>(ProgressReporter{progressHandler, 1.0}, total, count);

    // A stop source of its own lets one failed file stop the others without touching the caller's
    // token. The callback below passes the caller's stop on, at once if it was requested earlier.
    std::stop_source cancelAll;
    const std::stop_callback forwardCancellation(stop, [&cancelAll] { cancelAll.request_stop(); });
    // Guards next and firstFailure, which the workers share; the file list is only read and needs
    // no lock.
    std::mutex mutex;
    int next = 0;
    std::exception_ptr firstFailure;
    // Run by each worker: takes the next index under the lock, then downloads with the lock
    // released so that the others can go on. It ends when the files run out or a failure is
    // recorded.
    const auto fetchFiles = [&] {
        while (true) {
            int index;
            {
                const std::lock_guard lock(mutex);
                if (firstFailure || next >= count) return;
                index = next++;
            }
            const auto& file = files[static_cast<size_t>(index)];
            try {
                const auto outcome = FileDownloader::ensure(
                    file, remote, to / file.path, revision, std::nullopt, config, configuration,
                    file.size >= 1 ? progress->liveBytesCallback(index) : ByteProgressHandler{}, cancelAll.get_token(),
                    sleeper);
                const int completed = progress->completeFile(index, file.size);
                if (outcome != FileDownloader::Outcome::alreadyPresent && (completed % 5 == 0 || completed == count)) {
                    logger().info("Downloaded " + std::to_string(completed) + "/" + std::to_string(count) + " " +
                                  subdirectory + " files");
                }
            } catch (...) {
                const std::lock_guard lock(mutex);
                // Only the first failure is kept, since later ones may just be the result of the
                // stop requested on the next line.
                if (!firstFailure) firstFailure = std::current_exception();
                cancelAll.request_stop();
                return;
            }
        }
    };
    {
        // The block matters: leaving it destroys the threads, and a jthread joins on destruction.
        // All workers are done before firstFailure is read without the lock.
        std::vector<std::jthread> workers;
        // At least one worker runs when there are files, and never more workers than files: 3
        // files with a limit of 8 give 3, a limit of 0 gives 1, and no files give none.
        const int width = std::min(count, std::max(1, config.maxConcurrentFiles));
        for (int i = 0; i < width; ++i) workers.emplace_back(fetchFiles);
    }
    if (firstFailure) std::rethrow_exception(firstFailure);
    logger().info("Downloaded " + subdirectory + " from " + folder);
}

std::string fetchFile(const platform::network::URL& url, const std::string& description, std::uint64_t maximumBytes,
                      int maxAttempts, double minBackoff, std::stop_token stop, Sleeper& sleeper) {
    return FileDownloader::fetchData(url, description, maximumBytes, maxAttempts, minBackoff, std::nullopt, stop,
                                     sleeper);
}

// Sends one request with no retry. The response is returned along with the body, and its status is
// not checked here.
std::pair<std::string, platform::network::URLResponse> fetchWithAuth(const platform::network::URL& url,
                                                                     std::uint64_t maximumBytes,
                                                                     std::stop_token stop) {
    // A limit of zero is a mistake of the caller, not a download error, so it is tested even
    // before the offline switch.
    platform::foundation::precondition(maximumBytes >= 1, "a fetch needs a byte limit");
    if (HFClient::offlineMode()) throw DownloadError::networkDisabled("fetchWithAuth(" + url.absoluteString() + ")");
    platform::network::URLRequest request(url, requestTimeout);
    HFClient::authorize(request);
    return HFClient::session()->data(request, stop, maximumBytes);
}

// Removes the folder that the first download fills when directory is the same as its target.
// Errors are dropped, so clearing a folder that is not there is no failure.
void clearCache(Repo repo, const fs::path& directory) {
    std::error_code ignored;
    fs::remove_all(directory / folderName(repo), ignored);
}

void clearAllCaches() {
    std::error_code ignored;
    // A location the platform does not provide is skipped, and a failed removal here does not keep
    // the caches below from being cleared. Folders a caller chose elsewhere are not touched.
    if (const auto applicationSupport = platform::foundation::FileManager::applicationSupportDirectory()) {
        fs::remove_all(*applicationSupport / "Sonavox" / "Models", ignored);
    }
    if (const auto caches = platform::foundation::FileManager::cachesDirectory()) {
        fs::remove_all(*caches / "sonavox", ignored);
    }
    logger().info("All model caches cleared");
}

}  // namespace sonavox::ModelHub
