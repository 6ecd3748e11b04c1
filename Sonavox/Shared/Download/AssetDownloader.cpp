/*
 * Fetches single assets over a URL session, either to a destination path or as a string for the
 * caller. Both routes run the request and its status check together inside one retry wrapper, so a
 * bad status can lead to another attempt. Storing the result happens after the retries, once a 2xx
 * answer is in hand.
 */
#include "Sonavox/Shared/Download/AssetDownloader.hpp"

#include "Sonavox/Shared/Download/HFClient.hpp"
#include "Sonavox/Shared/Download/RetryPolicy.hpp"
#include "platform/Foundation/AtomicFile.hpp"
#include "platform/Foundation/Precondition.hpp"

namespace sonavox::AssetDownloader {
namespace {

using platform::network::URLRequest;
using platform::network::URLResponse;

// The file downloader's attempts and first pause.
constexpr int attempts = 4;
constexpr double minimumBackoff = 1.0;

// Fixes the attempt count and first pause for both entry points, and drops the attempt number that
// the policy passes in.
template <typename Operation>
auto withRetry(const std::string& description, const AppLogger& logger, std::stop_token stop, Sleeper& sleeper,
               Operation&& operation) {
    return RetryPolicy::withRetry(
        description, attempts, minimumBackoff, logger, [&](int) { return operation(); }, stop, sleeper);
}

// Runs inside the retry loop: a server failure (5xx) is tried again, after the wait its
// "Retry-After" asks for when it names one.
void checkStatus(const URLResponse& response, const std::string& description) {
    if (!response.isHTTP) throw Error::invalidResponse(description, -1);
    const int status = response.statusCode;
    if (status >= 200 && status <= 299) return;
    const auto error = Error::invalidResponse(description, status);
    // The hint carries the original error along with the wait. A 503 naming 10 seconds becomes a
    // hint of 10; a 429 with the same header is thrown as the plain error.
    if (const auto seconds = HFClient::retryAfter(response); seconds && status >= 500) {
        throw RetryPolicy::RetryAfterHint(std::make_exception_ptr(error), *seconds);
    }
    throw error;
}

// Uses the non-throwing removal because it runs inside catch blocks, where a second exception
// would replace the one being handled.
void discard(const std::filesystem::path& temporary) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
}

}  // namespace

// The base class is initialized first, so the message reads the description before it is moved
// into the member.
Error::Error(std::string description, int statusCode)
    : std::runtime_error("Unexpected response (status " + std::to_string(statusCode) + ") while downloading " +
                         description),
      description_(std::move(description)),
      statusCode_(statusCode) {}

Error Error::invalidResponse(std::string description, int statusCode) { return Error(std::move(description), statusCode); }

void defaultDataWriter(const std::string& bytes, const std::filesystem::path& destination) {
    platform::foundation::AtomicFile::write(destination, bytes, 0644);
}

void defaultFileMover(const std::filesystem::path& temporary, const std::filesystem::path& destination) {
    // symlink_status looks at a link itself, so a link whose target is gone is still found and
    // removed; remove_all also clears a directory.
    if (std::filesystem::exists(std::filesystem::symlink_status(destination))) std::filesystem::remove_all(destination);
    platform::foundation::AtomicFile::moveIntoPlace(temporary, destination, true);
}

std::filesystem::path ensure(const Descriptor& descriptor, const platform::network::URLSession& session,
                             const AppLogger& logger, std::stop_token stop, Sleeper& sleeper) {
    // Checked before the early return, so a limit of 0 is refused even when the asset is already
    // present.
    platform::foundation::precondition(descriptor.maximumBytes >= 1, "an asset needs a byte limit");
    const auto& destination = descriptor.destinationURL;
    if (descriptor.skipIfExists && std::filesystem::exists(std::filesystem::symlink_status(destination))) {
        return destination;
    }
    // A bare file name has an empty parent path, which is no directory to create.
    if (destination.has_parent_path()) std::filesystem::create_directories(destination.parent_path());
    logger.info("Downloading " + descriptor.description + "\u2026");
    const URLRequest request(descriptor.remoteURL);
    if (const auto* writer = descriptor.transferMode.writer()) {
        // The writer is called outside the retried operation, so a failed write passes to the
        // caller without another download.
        const auto body = withRetry(descriptor.description, logger, stop, sleeper, [&] {
            auto [body, response] = session.data(request, stop, descriptor.maximumBytes);
            checkStatus(response, descriptor.description);
            // A structured binding is not moved implicitly on return; without the move the whole
            // body would be copied.
            return std::move(body);
        });
        (*writer)(body, destination);
    } else {
        const auto temporary = withRetry(descriptor.description, logger, stop, sleeper, [&] {
            const auto [temporary, response] = session.download(request, stop, descriptor.maximumBytes);
            // Each attempt gets its own temporary file, so a rejected one is deleted before the
            // error reaches the retry policy.
            try {
                checkStatus(response, descriptor.description);
            } catch (...) {
                discard(temporary);
                throw;
            }
            return temporary;
        });
        // If the mover throws, the downloaded file is deleted and the mover's error passes on.
        try {
            (*descriptor.transferMode.mover())(temporary, destination);
        } catch (...) {
            discard(temporary);
            throw;
        }
    }
    logger.info("Cached " + descriptor.description + " at " + destination.string());
    return destination;
}

std::string fetchData(const platform::network::URL& url, const std::string& description, std::uint64_t maximumBytes,
                      const platform::network::URLSession& session, const AppLogger& logger, std::stop_token stop,
                      Sleeper& sleeper) {
    platform::foundation::precondition(maximumBytes >= 1, "an asset needs a byte limit");
    logger.debug("Fetching " + description + " from " + url.absoluteString());
    return withRetry(description, logger, stop, sleeper, [&] {
        auto [body, response] = session.data(URLRequest(url), stop, maximumBytes);
        checkStatus(response, description);
        return std::move(body);
    });
}

}  // namespace sonavox::AssetDownloader
