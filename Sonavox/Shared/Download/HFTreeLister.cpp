/*
 * Turns the hub's paginated JSON folder listings into one flat vector of files. listTree packs its
 * arguments into a Listing and starts the recursive list, which reads a folder page by page,
 * appends kept files to the shared result and calls itself for each kept directory before going on
 * to the next entry. Each page goes through fetchPage, which adds the status check and the retries
 * around the caller's PageFetcher; fetch builds such a fetcher over a session. Malformed or
 * oversized answers end the whole listing with an exception, so a caller gets no partial vector
 * from them.
 */
#include "Sonavox/Shared/Download/HFTreeLister.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <set>

#include "Sonavox/ModelRegistry.hpp"
#include "Sonavox/Shared/AppLogger.hpp"
#include "Sonavox/Shared/Download/DownloadError.hpp"
#include "Sonavox/Shared/Download/HFClient.hpp"
#include "Sonavox/Shared/Download/RetryPolicy.hpp"
#include "platform/Foundation/CaseMapping.hpp"
#include "platform/Network/NSError.hpp"

namespace sonavox::HFTreeLister {
namespace {

using platform::network::URL;
using platform::network::URLRequest;

constexpr int pageAttempts = 4;
constexpr double pageMinimumBackoff = 1.0;
// Far above what a hub sends (a thousand entries a page): a page past this is no listing.
constexpr std::size_t maximumPageBytes = 4 * 1024 * 1024;
// Counted for each folder on its own, since every call of list starts with an empty set of fetched
// pages.
constexpr std::size_t maximumPages = 1000;

const AppLogger& logger() {
    static const AppLogger shared("HFTreeLister");
    return shared;
}

std::string folderName(const std::string& folder) { return folder.empty() ? "repo root" : folder; }

// The test is strict: a folder does not lie below itself, so a listing that names its own folder
// cannot make list recurse into it again. The slash check keeps siblings apart: for the folder
// "a", "a/b" passes, while "ab/c" fails because its second character is not "/".
bool liesBelow(const std::string& path, const std::string& folder) {
    return folder.empty() || (path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 &&
                              path[folder.size()] == '/');
}

// The size a listing gives a file: -1 when it gives none or no whole number.
std::int64_t listedSize(const nlohmann::json& entry) {
    const auto size = entry.find("size");
    if (size == entry.end() || !size->is_number_integer()) return -1;
    // The parser stores non-negative whole numbers as unsigned, so the two kinds need separate
    // range checks. A value above the signed maximum would turn negative in the conversion below.
    // A listed -1 passes and means the same as no size.
    if (size->is_number_unsigned() ? size->get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max()
                                   : size->get<std::int64_t>() < -1) {
        throw DownloadError::invalidResponse();
    }
    return size->get<std::int64_t>();
}

// The SHA-256 a listing gives a stored large file ("lfs": {"oid": ...}): empty when it gives none
// or something other than a digest.
std::string listedDigest(const nlohmann::json& entry) {
    const auto lfs = entry.find("lfs");
    if (lfs == entry.end() || !lfs->is_object()) return {};
    const auto oid = lfs->find("oid");
    if (oid == lfs->end() || !oid->is_string()) return {};
    auto digest = platform::foundation::asciiLowercased(oid->get<std::string>());
    // all_of is true for an empty string, so the length test in the return is needed as well.
    // Lowercasing beforehand lets digests in capitals pass and gives callers a single form.
    const bool hexadecimal = std::all_of(digest.begin(), digest.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
    return digest.size() == 64 && hexadecimal ? digest : std::string();
}

// What stays the same through the whole recursion. The members are references to listTree's
// arguments, apart from the stop token, so a Listing must not outlive that call.
struct Listing {
    const std::string& repoRemotePath;
    const std::string& revision;
    const IncludeTest& include;
    const PageFetcher& fetch;
    std::stop_token stop;
    Sleeper& sleeper;
};

// One page with its status checked, under the retry policy.
Page fetchPage(const Listing& listing, const URL& pageURL, const std::string& folder) {
    const auto where = listing.repoRemotePath + " (" + folderName(folder) + ")";
    // A failure reaches the retry policy as an exception, so the status checks have to sit inside
    // the lambda; checked after the call, a bad status would already count as a success.
    return RetryPolicy::withRetry(
        "file listing of " + where, pageAttempts, pageMinimumBackoff, logger(),
        [&](int) {
            auto page = listing.fetch(pageURL);
            const int status = page.response.statusCode;
            // Both codes also lie outside 2xx, so they must be picked out before the general check
            // to be reported as rate limiting, with the response passed along.
            if (status == 429 || status == 503) {
                HFClient::throwRateLimited(page.response, folder.empty() ? "Rate limited while listing files (HTTP " +
                                                                               std::to_string(status) + ")"
                                                                         : "Rate limited while listing files in " +
                                                                               folder + " (HTTP " +
                                                                               std::to_string(status) + ")");
            }
            if (status < 200 || status > 299) {
                throw DownloadError::downloadFailed("file listing of " + where,
                                                    std::make_exception_ptr(platform::network::NSError("HTTP", status)));
            }
            return page;
        },
        listing.stop, listing.sleeper);
}

// Lists one folder and, through recursion, those below it. The starting folder has depth 0.
// Entries are handled in page order, and a directory's files are appended before the entry that
// follows it.
void list(const Listing& listing, const std::string& folder, int depth, std::vector<RemoteFile>& result) {
    auto pageURL = ModelRegistry::apiModels(
        listing.repoRemotePath,
        "tree/" + listing.revision + (folder.empty() ? "" : "/" + platform::network::percentEncodedPath(folder)));
    // Next-page links are compared with this first address of the folder, not with the page before
    // them.
    const auto hub = pageURL;
    std::set<std::string> fetched;
    while (true) {
        // Tested before the page is fetched: 1000 pages are read, and the need for another one
        // fails the listing.
        if (fetched.size() == maximumPages) {
            logger().warning("Listing of " + folderName(folder) + " goes on past " + std::to_string(maximumPages) +
                             " pages");
            throw DownloadError::invalidResponse();
        }
        // A cursor that comes round again would loop without end. The folder's listing stops here
        // without an error and keeps the entries gathered so far.
        if (!fetched.insert(pageURL.absoluteString()).second) {
            logger().warning("Pagination cursor for " + folderName(folder) + " repeats " + pageURL.absoluteString() +
                             "; stopping after " + std::to_string(fetched.size()) + " page(s).");
            return;
        }
        const auto page = fetchPage(listing, pageURL, folder);
        HFClient::validateJSONResponse(page.body, folderName(folder));
        // With exceptions switched off, a body that is not JSON gives a discarded value, which the
        // array check below rejects too.
        const auto entries = nlohmann::json::parse(page.body, nullptr, false);
        if (!entries.is_array()) throw DownloadError::invalidResponse();
        // The whole page is checked before an entry is used, so a malformed one fails before any
        // recursion or request that its neighbours would cause.
        for (const auto& entry : entries) {
            if (!entry.is_object()) throw DownloadError::invalidResponse();
        }
        for (const auto& entry : entries) {
            const auto path = entry.find("path");
            const auto type = entry.find("type");
            if (path == entry.end() || type == entry.end() || !path->is_string() || !type->is_string()) continue;
            // References into entries, not copies; they stay valid through the recursive call
            // because entries lives until the end of this page's turn.
            const auto& entryPath = path->get_ref<const std::string&>();
            const auto& entryType = type->get_ref<const std::string&>();
            if (entryType != "directory" && entryType != "file") continue;
            // Holds for files and directories alike and comes before the include test, so even a
            // path the caller would have left out fails the listing. Callers join these paths to a
            // local folder.
            if (!isSafeRepositoryPath(entryPath)) {
                logger().warning("Listing of " + folderName(folder) + " names the unsafe path \"" + entryPath + "\"");
                throw DownloadError::invalidResponse();
            }
            if (entryType == "directory") {
                if (!liesBelow(entryPath, folder)) {
                    logger().warning("Skipping directory " + entryPath + " listed outside " + folderName(folder));
                    continue;
                }
                // Asked before the depth check, so an excluded folder cannot fail the listing by
                // being too deep.
                if (!listing.include(entryPath, true)) continue;
                // With a maximum of 32, a folder at depth 32 is still listed, and an included
                // directory inside it fails the listing.
                if (depth + 1 > maximumDepth) {
                    logger().warning("Listing of " + entryPath + " nests deeper than " + std::to_string(maximumDepth) +
                                     " folders");
                    throw DownloadError::invalidResponse();
                }
                list(listing, entryPath, depth + 1, result);
            } else if (listing.include(entryPath, false)) {
                // Size and digest are read for kept files only, so an out-of-range size on an
                // excluded file does no harm.
                result.push_back({entryPath, listedSize(entry), listedDigest(entry)});
            }
        }
        const auto next = HFClient::nextPageURL(page.response);
        if (!next) return;
        // The fetcher authorises the requests it makes, so a link to another origin is refused
        // instead of followed.
        if (!next->hasSameOrigin(hub)) {
            logger().warning("Listing of " + folderName(folder) + " links its next page elsewhere: " +
                             next->scheme() + "://" + next->host());
            throw DownloadError::invalidResponse();
        }
        pageURL = *next;
    }
}

}  // namespace

PageFetcher fetch(std::shared_ptr<platform::network::URLSession> session, double idleTimeout, std::stop_token stop) {
    // The closure shares ownership of the session and holds its own copy of the token, so it may
    // outlive this call. The offline switch is read again for each page, not once when the fetcher
    // is made.
    return [session = std::move(session), idleTimeout, stop](const URL& url) {
        if (HFClient::offlineMode()) throw DownloadError::networkDisabled("listTree(" + url.path() + ")");
        URLRequest request(url, idleTimeout);
        HFClient::authorize(request);
        Page page;
        session->stream(
            request, [&](const platform::network::URLResponse& response) { page.response = response; },
            [&](std::string_view chunk) {
                // Checked before appending, so the body never grows past the limit; a page of
                // exactly 4194304 bytes still passes.
                if (page.body.size() + chunk.size() > maximumPageBytes) {
                    logger().warning("Listing page " + url.path() + " is larger than " +
                                     std::to_string(maximumPageBytes) + " bytes");
                    throw DownloadError::invalidResponse();
                }
                page.body.append(chunk);
            },
            stop);
        // The status is left to fetchPage; only a response that is not HTTP at all is refused
        // here.
        if (!page.response.isHTTP) throw DownloadError::invalidResponse();
        return page;
    };
}

std::vector<RemoteFile> listTree(const std::string& repoRemotePath, const std::string& revision,
                                 const std::string& startingAt, const IncludeTest& include, const PageFetcher& fetch,
                                 std::stop_token stop, Sleeper& sleeper) {
    std::vector<RemoteFile> result;
    list({repoRemotePath, revision, include, fetch, stop, sleeper}, startingAt, 0, result);
    return result;
}

// Goes through the segments between slashes. "a//b" and "a/" fail on an empty segment and "a/../b"
// on "..", while "a/..b" passes because only a whole segment counts.
bool isSafeRepositoryPath(const std::string& path) {
    // The empty test must come first, as front() on an empty string is undefined. A NUL would cut
    // the path short in system calls that take C strings.
    if (path.empty() || path.front() == '/' || path.find('\0') != std::string::npos) return false;
    size_t start = 0;
    while (true) {
        const auto slash = path.find('/', start);
        const auto segment = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (segment.empty() || segment == "." || segment == "..") return false;
        if (slash == std::string::npos) return true;
        start = slash + 1;
    }
}

}  // namespace sonavox::HFTreeLister
