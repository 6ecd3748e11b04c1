#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "Sonavox/Shared/Download/RemoteFile.hpp"
#include "Sonavox/Shared/Sleeper.hpp"
#include "platform/Network/URLResponse.hpp"
#include "platform/Network/URLSession.hpp"

// The recursive, paginated listing of a repository's files.
namespace sonavox::HFTreeLister {

struct Page {
    std::string body;
    platform::network::URLResponse response;
};

// Fetches one listing page.
using PageFetcher = std::function<Page(const platform::network::URL& url)>;
// Decides whether a listed directory is descended into, or a listed file is kept.
using IncludeTest = std::function<bool(const std::string& path, bool isDirectory)>;

// A page fetcher over `session`: honours the offline switch, authorises requests to the hub,
// and fails a request as timed out when no byte arrives for `idleTimeout` seconds.
PageFetcher fetch(std::shared_ptr<platform::network::URLSession> session, double idleTimeout,
                  std::stop_token stop = {});

// The files below `startingAt` (the root when empty), depth first in the hub's order.
// Each page is fetched under the retry policy (4 attempts from 1 s, honouring Retry-After);
// a status outside 2xx fails with the status and the folder.
// Fails with `DownloadError::invalidResponse` when the hub lists an absolute path, a path
// with an empty, "." or ".." segment, or folders nested deeper than `maximumDepth`;
// directories that do not lie below the folder being listed are skipped.
std::vector<RemoteFile> listTree(const std::string& repoRemotePath, const std::string& revision,
                                 const std::string& startingAt, const IncludeTest& include, const PageFetcher& fetch,
                                 std::stop_token stop = {}, Sleeper& sleeper = Sleeper::system());

inline constexpr int maximumDepth = 32;

// Whether a path from the hub may be joined to a local folder: relative, and without empty,
// "." or ".." segments.
bool isSafeRepositoryPath(const std::string& path);

}  // namespace sonavox::HFTreeLister
