/*
 * Fetches hub files, either onto disk with resumption (`ensure`) or whole into memory
 * (`fetchData`). `ensure` settles the cases that need no request, takes the lock on the partial
 * file, runs `attempt` under the retry policy and moves the result into place. Attempts share
 * their state through the disk alone: the partial file and its validator, as one attempt leaves
 * them, decide whether the next one resumes, starts afresh or needs no transfer. The lock must
 * therefore be held before either file is touched. Both routes refuse HTML pages and empty bodies
 * that arrive under a success status.
 */
#include "Sonavox/Shared/Download/FileDownloader.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <sstream>

#include "Sonavox/ModelRegistry.hpp"
#include "Sonavox/Shared/AppLogger.hpp"
#include "Sonavox/Shared/Download/DownloadError.hpp"
#include "Sonavox/Shared/Download/HFClient.hpp"
#include "Sonavox/Shared/Download/ModelCache.hpp"
#include "Sonavox/Shared/Download/PartialFileLock.hpp"
#include "Sonavox/Shared/Download/RetryPolicy.hpp"
#include "platform/Network/NSError.hpp"
#include "platform/Network/URLSession.hpp"
#include "platform/Foundation/AtomicFile.hpp"
#include "platform/Foundation/CaseMapping.hpp"
#include "platform/Foundation/CharacterSet.hpp"
#include "platform/Foundation/Precondition.hpp"
#include "platform/Crypto/SHA256.hpp"

namespace sonavox::FileDownloader {
namespace {

namespace fs = std::filesystem;
using platform::network::URL;
using platform::network::URLRequest;
using platform::network::URLResponse;
using platform::network::URLSessionConfiguration;

constexpr int fileAttempts = 4;
constexpr double fileMinimumBackoff = 1.0;
// `HFClient::looksLikeHTML` inspects no more than its own first 512 bytes, so reading more here
// would change nothing.
constexpr size_t sniffedBytes = 512;

const AppLogger& logger() {
    static const AppLogger shared("DownloadUtils");
    return shared;
}

// Appends instead of replacing: "a.bin" gives "a.bin.partial", and that gives
// "a.bin.partial.etag". Replacing the extension would make "a.bin" and "a.json" share one partial
// file.
fs::path withExtension(const fs::path& file, const std::string& extension) {
    auto result = file;
    result += "." + extension;
    return result;
}

std::optional<std::string> readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A missing or unreadable file counts as 0 bytes, which `attempt` takes as nothing to resume.
std::int64_t fileSize(const fs::path& file) {
    std::error_code error;
    const auto size = fs::file_size(file, error);
    return error ? 0 : static_cast<std::int64_t>(size);
}

// Empties the partial file rather than removing it: it stays the file that the download's
// `PartialFileLock` holds.
void clearPartialDownload(const fs::path& partial) {
    std::error_code ignored;
    // Errors are ignored because a file that does not exist has nothing to clear.
    fs::resize_file(partial, 0, ignored);
    fs::remove(withExtension(partial, "etag"), ignored);
}

// A weak ETag ("W/" prefix) does not promise identical bytes and is not allowed in "If-Range", so
// the modification date stands in for it. With neither header there is no validator, and the
// download cannot be resumed later.
std::optional<std::string> resumeValidator(const URLResponse& response) {
    if (const auto etag = response.value("ETag"); etag && !etag->starts_with("W/")) return etag;
    return response.value("Last-Modified");
}

std::optional<std::string> htmlContentType(const URLResponse& response) {
    const auto type = response.value("Content-Type");
    if (!type) return std::nullopt;
    const auto lower = platform::foundation::asciiLowercased(*type);
    // A search, not a comparison, because the header may carry parameters, as in "text/html;
    // charset=utf-8".
    if (lower.find("text/html") == std::string::npos) return std::nullopt;
    return lower;
}

// Runs the checks from cheap to costly and throws `invalidArtifact` at the first that fails; the
// hash comes last because it reads the whole file. `response` is absent for a partial file
// completed by an earlier run, and then the header check is skipped. A listed size below 1 or an
// empty listed hash skips its own check.
void validateDownloadedArtifact(const fs::path& file, const std::optional<URLResponse>& response,
                                const RemoteFile& listed) {
    const auto& path = listed.path;
    if (response) {
        if (const auto type = htmlContentType(*response)) {
            throw DownloadError::invalidArtifact(path, "server returned Content-Type: " + *type);
        }
    }
    std::error_code error;
    const auto size = fs::file_size(file, error);
    if (error || size == 0) throw DownloadError::invalidArtifact(path, "empty file");
    if (std::ifstream in{file, std::ios::binary}) {
        std::string head(sniffedBytes, '\0');
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        // Cuts the buffer to what was read, so that a file shorter than 512 bytes is not judged
        // with zero padding behind it.
        head.resize(static_cast<size_t>(in.gcount()));
        if (HFClient::looksLikeHTML(head)) {
            throw DownloadError::invalidArtifact(path, "response body begins with HTML markup");
        }
    }
    if (listed.size >= 1 && static_cast<std::int64_t>(size) != listed.size) {
        throw DownloadError::invalidArtifact(path, "size mismatch (expected " + std::to_string(listed.size) +
                                                       " bytes, got " + std::to_string(size) + ")");
    }
    if (!listed.sha256.empty()) {
        const auto digest = platform::crypto::SHA256::fileHexDigest(file);
        if (digest != listed.sha256) {
            throw DownloadError::invalidArtifact(path, "SHA-256 mismatch (expected " + listed.sha256 + ", got " +
                                                           digest + ")");
        }
    }
}

// Wraps a bare status so that it can travel as the underlying error of `downloadFailed`.
std::exception_ptr httpError(int status) {
    return std::make_exception_ptr(platform::network::NSError("HTTP", status));
}

void createEmptyFile(const fs::path& file) {
    // O_NOFOLLOW makes the call fail on a symbolic link instead of creating or emptying the file
    // it points to.
    const int handle = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (handle < 0 || ::close(handle) != 0) {
        throw fs::filesystem_error("cannot create", file, std::error_code(errno, std::generic_category()));
    }
}

// One attempt of a file download; returns the completed ".partial" file.
fs::path attempt(int number, const URLRequest& prepared, const RemoteFile& listed, const fs::path& partial, const ByteProgressHandler& onProgress, const DownloadConfig& config,
                 const std::optional<URLSessionConfiguration>& configuration, std::stop_token stop,
                 const platform::concurrency::UptimeClock& clock) {
    const auto& path = listed.path;
    const auto expectedSize = listed.size;
    // Asked again on each attempt, so going offline during a backoff stops the next request.
    if (HFClient::offlineMode()) throw DownloadError::networkDisabled("download(" + path + ")");
    // A copy, so that the range headers of one attempt do not carry over into the next.
    URLRequest request = prepared;
    const auto validatorFile = withExtension(partial, "etag");
    const auto size = fileSize(partial);
    const auto validator = readText(validatorFile);
    std::int64_t resumeOffset = 0;
    if (!validator) {
        // A partial file without a validator is never resumed.
        if (size > 0) clearPartialDownload(partial);
    } else if (size > 0) {
        const auto value = platform::foundation::trimmingWhitespaceAndNewlines(*validator);
        if (value.empty()) {
            clearPartialDownload(partial);
        } else if (expectedSize < 1 || size < expectedSize) {
            request.setValue("bytes=" + std::to_string(size) + "-", "Range");
            // If the file on the server still matches the validator, the server answers 206 with
            // the rest; otherwise it sends the whole new file with 200. Without this header, bytes
            // of two versions could be joined.
            request.setValue(value, "If-Range");
            logger().info("Resuming " + path + " from byte " + std::to_string(size) + " (attempt " +
                          std::to_string(number) + ")");
            resumeOffset = size;
        } else {
            // The partial file has already reached the listed size, for example because a run
            // ended between the transfer and the move. If it passes the checks it is used without
            // a request. If not, it is emptied and control falls through to a full download, with
            // `resumeOffset` still 0.
            try {
                validateDownloadedArtifact(partial, std::nullopt, listed);
                std::error_code ignored;
                fs::remove(validatorFile, ignored);
                return partial;
            } catch (const DownloadError&) {
                clearPartialDownload(partial);
            }
        }
    }

    const auto writeValidator = [&validatorFile](const URLResponse& response) {
        const int status = response.statusCode;
        // A 206 continues the body that the stored validator already describes, and an error
        // answer does not describe the file, so neither may replace it.
        if (status == 206 || status < 200 || status > 299) return;
        if (const auto value = resumeValidator(response)) {
            // Best effort: without its validator a partial file is downloaded afresh, never resumed.
            try {
                platform::foundation::AtomicFile::write(validatorFile, *value, 0644);
            } catch (const fs::filesystem_error&) {
            }
        } else {
            // An old validator left here would be paired with the new body, and a later resume
            // could join two versions.
            std::error_code ignored;
            fs::remove(validatorFile, ignored);
        }
    };
    // A body that goes on past the listed size is refused as it arrives, not written in full.
    const ByteProgressHandler withinListedSize = [&](std::int64_t written, std::int64_t expected) {
        if (expectedSize >= 1 && written > expectedSize) {
            throw DownloadError::invalidArtifact(path, "larger than the listed " + std::to_string(expectedSize) +
                                                           " bytes");
        }
        // Reached only after the limit check, so the caller is not told of more bytes than a known
        // listed size.
        if (onProgress) onProgress(written, expected);
    };
    URLResponse response;
    try {
        // Only an invalid artifact empties the partial file below. Other failures, such as a
        // stall, pass through with the bytes kept, so that the next attempt can continue from
        // them.
        response = streamDownload(request, partial, resumeOffset, path, config.minStallBytes, config.stallWindow,
                                  configuration, withinListedSize, writeValidator, stop, clock);
    } catch (const DownloadError& error) {
        // A 206 answer for another range than the one asked for cannot be spliced on.
        if (error.errorCase() == DownloadError::Case::invalidArtifact) clearPartialDownload(partial);
        throw;
    }

    // `streamDownload` returns normally for any HTTP status, so refusals are sorted out here,
    // before the content is checked.
    const int status = response.statusCode;
    if (status == 429 || status == 503) {
        HFClient::throwRateLimited(response, "Rate limited while downloading " + path + " (HTTP " + std::to_string(status) + ")");
    }
    // The requested offset lies outside the server's file, so repeating it would fail again;
    // emptying the partial file makes the next attempt start at byte 0.
    if (status == 416) {
        clearPartialDownload(partial);
        throw DownloadError::invalidArtifact(path, "server rejected resume range (416)");
    }
    if (status < 200 || status > 299) throw DownloadError::downloadFailed(path, httpError(status));
    try {
        validateDownloadedArtifact(partial, response, listed);
    } catch (const DownloadError&) {
        // Rejected bytes must not stay, or the next attempt would resume behind them.
        clearPartialDownload(partial);
        throw;
    }
    std::error_code ignored;
    fs::remove(validatorFile, ignored);
    return partial;
}

}  // namespace

Outcome ensure(const RemoteFile& file, const std::string& repo, const fs::path& destination,
               const std::string& revision, const std::optional<fs::path>& blockedPathRecoveryRoot,
               const DownloadConfig& config,
               const std::optional<URLSessionConfiguration>& configuration, ByteProgressHandler onBytes,
               std::stop_token stop, Sleeper& sleeper, const platform::concurrency::UptimeClock& clock) {
    // `symlink_status` looks at the link itself while `exists(destination)` follows it; the two
    // together tell a dangling link from a working one, which counts as present.
    const auto existing = fs::symlink_status(destination);
    if (fs::is_symlink(existing) && !fs::exists(destination)) {
        // A link to nothing holds no file: fetch one in its place.
        fs::remove(destination);
    } else if (fs::exists(existing)) {
        return Outcome::alreadyPresent;
    }
    if (blockedPathRecoveryRoot) {
        ModelCache::createDirectoryRobustly(destination.parent_path(), *blockedPathRecoveryRoot);
    } else {
        fs::create_directories(destination.parent_path());
    }
    // Handled apart because an empty body would be rejected as an invalid artifact after a
    // download. Negative sizes do not match and go on to the transfer.
    if (file.size == 0) {
        createEmptyFile(destination);
        return Outcome::createdEmpty;
    }

    const auto text = ModelRegistry::baseURL() + "/" + ModelRegistry::mapRepoPath(repo) + "/resolve/" + revision +
                      "/" + platform::network::percentEncodedPath(file.path);
    const auto url = URL::parse(text);
    if (!url) throw ModelRegistry::Error::invalidURL(text);
    // Built and authorized once; every attempt works on its own copy.
    URLRequest request(*url, config.timeout);
    HFClient::authorize(request);

    const auto partial = withExtension(destination, "partial");
    // Needs the folder made above, since the partial file lies beside the destination. The lock
    // object lives until the function returns, so it spans all attempts and the final move.
    const PartialFileLock lock(partial, file.path, stop, sleeper);
    // Another process may have finished this file while we waited.
    if (fs::exists(fs::symlink_status(destination))) {
        clearPartialDownload(partial);
        return Outcome::alreadyPresent;
    }
    const auto completed = RetryPolicy::withRetry(
        file.path, fileAttempts, fileMinimumBackoff, logger(),
        [&](int number) {
            return attempt(number, request, file, partial, onBytes, config, configuration, stop, clock);
        },
        stop, sleeper);

    // A false result means that something else now stands at the destination; that one is kept and
    // the downloaded copy is discarded.
    if (!platform::foundation::AtomicFile::moveIntoPlace(completed, destination, false)) {
        logger().info("Keeping the " + file.path + " that appeared while it downloaded");
        clearPartialDownload(partial);
        return Outcome::alreadyPresent;
    }
    return Outcome::downloaded;
}

std::string fetchData(const URL& url, const std::string& description, std::uint64_t maximumBytes, int maxAttempts,
                      double minBackoff, const std::optional<URLSessionConfiguration>& configuration,
                      std::stop_token stop, Sleeper& sleeper) {
    platform::foundation::precondition(maximumBytes >= 1, "a fetch needs a byte limit");
    const auto offlineCheck = [&] {
        if (HFClient::offlineMode()) throw DownloadError::networkDisabled("fetchFile(" + description + ")");
    };
    // Checked before any session is made, then again in each attempt, since the switch can change
    // during a backoff.
    offlineCheck();
    URLRequest request(url, DownloadConfig::default_.timeout);
    HFClient::authorize(request);
    const auto session = configuration ? platform::network::URLSession::make(*configuration) : HFClient::session();
    return RetryPolicy::withRetry(
        description, maxAttempts, minBackoff, logger(),
        [&](int) {
            offlineCheck();
            auto [body, response] = session->data(request, stop, maximumBytes);
            if (!response.isHTTP) throw DownloadError::invalidResponse();
            const int status = response.statusCode;
            // The status is judged before the content type, so an HTML page sent with a 429 is
            // reported as rate limiting, with its wait hint, and not as an invalid artifact.
            if (status == 429 || status == 503) {
                HFClient::throwRateLimited(response, "Rate limited while fetching " + description + " (HTTP " +
                                               std::to_string(status) + ")");
            }
            if (status < 200 || status > 299) throw DownloadError::downloadFailed(description, httpError(status));
            if (const auto type = htmlContentType(response)) {
                throw DownloadError::invalidArtifact(description, "server returned Content-Type: " + *type);
            }
            if (body.empty()) throw DownloadError::invalidArtifact(description, "empty file");
            if (HFClient::looksLikeHTML(body)) {
                throw DownloadError::invalidArtifact(description, "response body begins with HTML markup");
            }
            // `body` is a structured binding, which a plain return would copy; the explicit move
            // avoids that.
            return std::move(body);
        },
        stop, sleeper);
}

}  // namespace sonavox::FileDownloader
