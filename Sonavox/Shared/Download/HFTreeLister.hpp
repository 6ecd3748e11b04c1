#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "Sonavox/Shared/Download/RemoteFile.hpp"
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

// A page fetcher over `session`: honours the offline switch, authorises requests to the hub.
PageFetcher fetch(std::shared_ptr<platform::network::URLSession> session, std::stop_token stop = {});

// The files below `startingAt` (the root when empty), depth first in the hub's order.
// Fails with `DownloadError::invalidResponse` when the hub lists an absolute path, a path
// with an empty, "." or ".." segment, or folders nested deeper than `maximumDepth`;
// directories that do not lie below the folder being listed are skipped.
std::vector<RemoteFile> listTree(const std::string& repoRemotePath, const std::string& revision,
                                 const std::string& startingAt, const IncludeTest& include, const PageFetcher& fetch);

inline constexpr int maximumDepth = 32;

// Whether a path from the hub may be joined to a local folder: relative, and without empty,
// "." or ".." segments.
bool isSafeRepositoryPath(const std::string& path);

}  // namespace sonavox::HFTreeLister
