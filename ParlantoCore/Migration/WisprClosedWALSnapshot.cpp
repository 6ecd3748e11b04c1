/*
 * Recognises a closed SQLite database by the files beside it and its first 20 bytes, and detects
 * later changes by comparing file status. `capture` makes the checks and records the identity, and
 * `validate` repeats them against that record. The reader calls `validate` again after reading,
 * because SQLite itself does not look for changes in a file opened as immutable.
 */
#include "ParlantoCore/Migration/WisprClosedWALSnapshot.hpp"

#include <cerrno>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ParlantoCore/Migration/WisprSQLiteReadError.hpp"
#include "platform/Network/URL.hpp"

namespace parlanto::core {
namespace {

// SQLite's own result codes for a busy database and an input/output error.
constexpr std::int32_t busy = 5;
constexpr std::int32_t ioError = 10;
constexpr std::size_t headerLength = 20;

bool hasSidecarsBeside(const std::filesystem::path& url) {
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        std::filesystem::path sidecar = url;
        sidecar += suffix;
        struct stat status {};
        // `lstat` does not follow links, so even a dangling symbolic link with such a name counts
        // as a sidecar.
        if (::lstat(sidecar.c_str(), &status) == 0) return true;
    }
    return false;
}

}  // namespace

std::pair<WisprClosedWALSnapshot::Identity, std::string> WisprClosedWALSnapshot::inspect(const std::filesystem::path& url) {
    const int descriptor = ::open(url.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        throw std::filesystem::filesystem_error("open", url, std::error_code(errno, std::generic_category()));
    }
    struct stat status {};
    // The status comes from the open descriptor, not the path, so identity and header belong to
    // the same file even if the path is replaced in between.
    if (::fstat(descriptor, &status) != 0) {
        ::close(descriptor);
        throw WisprSQLiteReadError(ioError);
    }
    const Identity identity{.device = static_cast<std::int32_t>(status.st_dev),
                            .inode = static_cast<std::uint64_t>(status.st_ino),
                            .size = static_cast<std::int64_t>(status.st_size),
                            .modifiedSeconds = status.st_mtim.tv_sec,
                            .modifiedNanos = status.st_mtim.tv_nsec,
                            .changedSeconds = status.st_ctim.tv_sec,
                            .changedNanos = status.st_ctim.tv_nsec};
    std::string header(headerLength, '\0');
    std::size_t filled = 0;
    // A read may return fewer bytes than asked for or be interrupted by a signal. End of file or
    // an error leaves a shorter header, which `capture` refuses by its length.
    while (filled < headerLength) {
        const ssize_t count = ::read(descriptor, header.data() + filled, headerLength - filled);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        filled += static_cast<std::size_t>(count);
    }
    header.resize(filled);
    ::close(descriptor);
    return {identity, header};
}

bool WisprClosedWALSnapshot::hasSidecars() const { return hasSidecarsBeside(url_); }

std::optional<WisprClosedWALSnapshot> WisprClosedWALSnapshot::capture(const std::filesystem::path& url) {
    // SQLite puts the sidecar files beside the real file, so links are resolved before looking for
    // them.
    const auto resolved = std::filesystem::canonical(url);
    if (hasSidecarsBeside(resolved)) return std::nullopt;
    const auto [identity, header] = inspect(resolved);
    // The length is given because the signature ends in a null byte, at which a view made from the
    // literal alone would stop after 15 characters.
    static constexpr std::string_view magic("SQLite format 3\0", 16);
    // SQLite reads in write-ahead-log mode whenever the read version (byte 19) is 2, whatever the
    // write version, and would create the sidecar files of that mode beside a database opened by path.
    if (header.size() < headerLength || std::string_view(header).substr(0, 16) != magic || header[19] != 2) {
        return std::nullopt;
    }
    WisprClosedWALSnapshot snapshot(resolved, identity);
    // Catches a database that was opened between the first look for sidecars and the reading of
    // its identity.
    snapshot.validate();
    return snapshot;
}

void WisprClosedWALSnapshot::validate() const {
    if (hasSidecars()) throw WisprSQLiteReadError(busy);
    Identity current;
    try {
        current = inspect(url_).first;
    } catch (const std::exception&) {
        // A file that has vanished or can no longer be opened has changed since the capture, so it
        // counts as busy too.
        throw WisprSQLiteReadError(busy);
    }
    // Sidecars are looked for again because the database may have been opened while its identity
    // was being read.
    if (current != identity_ || hasSidecars()) throw WisprSQLiteReadError(busy);
}

std::string WisprClosedWALSnapshot::sqliteURI() const {
    // With `immutable=1` SQLite takes no locks and looks for no changes, which is why the caller
    // has to validate. A "?" or "#" in an unencoded path would end the path early.
    return "file://" + platform::network::percentEncodedPath(url_.string()) + "?mode=ro&immutable=1";
}

}  // namespace parlanto::core
