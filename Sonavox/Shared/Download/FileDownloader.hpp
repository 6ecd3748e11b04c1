#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "Sonavox/Shared/Download/DownloadConfig.hpp"
#include "Sonavox/Shared/Download/DownloadProgress.hpp"
#include "Sonavox/Shared/Download/RemoteFile.hpp"
#include "Sonavox/Shared/Sleeper.hpp"
#include "platform/Concurrency/UptimeClock.hpp"
#include "platform/Network/URL.hpp"
#include "platform/Network/URLRequest.hpp"
#include "platform/Network/URLResponse.hpp"
#include "platform/Network/URLSessionConfiguration.hpp"

// The hub's one-file download engine. A download goes into "{file}.partial" beside the
// destination, with its resume validator in "{file}.partial.etag"; an interrupted download
// is resumed with a range request guarded by "If-Range".
namespace sonavox::FileDownloader {

enum class Outcome {
    // Something already existed at the destination; nothing was done.
    alreadyPresent,
    // The repository lists the file with size 0; an empty file was created without a request.
    createdEmpty,
    // The file was fetched (or completed from a finished ".partial" file) and moved into place.
    downloaded,
};

// Makes sure one file of repository `repo` (before overrides) exists at `destination`,
// with up to 4 attempts 1 s apart and doubling. With a `blockedPathRecoveryRoot`, plain files
// inside that folder that stand where the destination's folders belong are replaced.
// `onBytes` receives the bytes of this file on disk so far and the expected total, from the
// transfer's thread. `clock` times the stall windows.
Outcome ensure(const RemoteFile& file, const std::string& repo, const std::filesystem::path& destination,
               const std::string& revision, const std::optional<std::filesystem::path>& blockedPathRecoveryRoot,
               const DownloadConfig& config,
               const std::optional<platform::network::URLSessionConfiguration>& configuration,
               ByteProgressHandler onBytes, std::stop_token stop = {}, Sleeper& sleeper = Sleeper::system(),
               const platform::concurrency::UptimeClock& clock = platform::concurrency::UptimeClock::system());

// A small file fetched into memory under the retry policy; a body longer than `maximumBytes` (at
// least 1) is refused as it arrives with `URLError::Code::dataLengthExceedsMaximum`.
std::string fetchData(const platform::network::URL& url, const std::string& description, std::uint64_t maximumBytes,
                      int maxAttempts, double minBackoff,
                      const std::optional<platform::network::URLSessionConfiguration>& configuration,
                      std::stop_token stop = {}, Sleeper& sleeper = Sleeper::system());

// One transfer of `request` into `destination` (see `StreamingDownloadDelegate`); returns the
// response for any HTTP status.
platform::network::URLResponse streamDownload(
    const platform::network::URLRequest& request, const std::filesystem::path& destination, std::int64_t resumeOffset,
    const std::string& path, std::int64_t minStallBytes, double stallWindow,
    const std::optional<platform::network::URLSessionConfiguration>& configuration, ByteProgressHandler onProgress,
    std::function<void(const platform::network::URLResponse&)> onResponse, std::stop_token stop = {},
    const platform::concurrency::UptimeClock& clock = platform::concurrency::UptimeClock::system());

}  // namespace sonavox::FileDownloader
