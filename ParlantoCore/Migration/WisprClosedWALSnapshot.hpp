#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace parlanto::core {

// A SQLite database in write-ahead-log mode that nobody has open: no "-wal", "-shm" or "-journal"
// file beside it. Such a file is complete on its own and is read as immutable, without locks; its
// identity is taken first and compared again after the read, so that a database that was opened or
// replaced meanwhile fails the read as busy.
class WisprClosedWALSnapshot {
public:
    // Device, inode, size and the modification and status-change times of the file.
    struct Identity {
        std::int32_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t size = 0;
        std::int64_t modifiedSeconds = 0;
        std::int64_t modifiedNanos = 0;
        std::int64_t changedSeconds = 0;
        std::int64_t changedNanos = 0;

        bool operator==(const Identity&) const = default;
    };

    // A snapshot when the database at `url` is closed; nothing when it is not (sidecar files, no
    // SQLite header, not in write-ahead-log mode). A file that cannot be opened throws
    // `std::filesystem::filesystem_error`; a failing status read `WisprSQLiteReadError` 10.
    static std::optional<WisprClosedWALSnapshot> capture(const std::filesystem::path& url);

    // Throws `WisprSQLiteReadError` 5 (busy) unless the file is still closed and unchanged.
    void validate() const;

    // The file with symbolic links resolved.
    const std::filesystem::path& url() const { return url_; }
    const Identity& identity() const { return identity_; }
    // The URI under which SQLite opens the file read-only and immutable.
    std::string sqliteURI() const;

private:
    WisprClosedWALSnapshot(std::filesystem::path url, Identity identity)
        : url_(std::move(url)), identity_(identity) {}

    static std::pair<Identity, std::string> inspect(const std::filesystem::path& url);
    bool hasSidecars() const;

    std::filesystem::path url_;
    Identity identity_;
};

}  // namespace parlanto::core
