/*
 * Replaces files by preparing the complete contents under another name, flushing them, and
 * renaming that file onto the target. `write` makes the prepared file itself, while
 * `moveIntoPlace` takes a finished one and falls back to a copy when the rename would cross file
 * systems. Both flush the folder last, because the rename is recorded there and not in the file.
 */
#include "platform/Foundation/AtomicFile.hpp"

#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Foundation/FileDescriptor.hpp"
#include "platform/Foundation/UUID.hpp"

namespace platform::foundation::AtomicFile {

namespace {

// Takes the error number as an argument because calls made between the failure and the report can
// change `errno`.
[[noreturn]] void fail(const char* what, const std::filesystem::path& path, int error) {
    throw std::filesystem::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

void syncFolder(const std::filesystem::path& folder) {
    // A bare file name has an empty parent path, which stands for the current folder.
    const int descriptor = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) fail("open folder", folder, errno);
    const bool synced = ::fsync(descriptor) == 0;
    // Saved before `close`, which may overwrite `errno`.
    const int error = errno;
    ::close(descriptor);
    if (!synced) fail("fsync folder", folder, error);
}

void syncFile(const std::filesystem::path& file) {
    // With `O_NOFOLLOW` a symbolic link as the last path component makes the open fail instead of
    // flushing the link's target.
    const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor < 0) fail("open", file, errno);
    const bool synced = ::fsync(descriptor) == 0;
    const int error = errno;
    ::close(descriptor);
    if (!synced) fail("fsync", file, error);
}

// Renames `from` to `to`; false when `to` exists and may not be replaced.
bool renameFile(const std::filesystem::path& from, const std::filesystem::path& to, bool replacing) {
    if (replacing) {
        if (::rename(from.c_str(), to.c_str()) != 0) fail("rename", to, errno);
        return true;
    }
    // The kernel checks for an existing target and renames in one step, so a file created at the
    // same moment is not overwritten.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return false;
    // These two errors mean that the flag or the call is not supported, and the code goes on to an
    // ordinary rename. The check before it uses `symlink_status`, so even a dangling link counts
    // as something at `to`.
    if (errno != EINVAL && errno != ENOSYS) fail("rename", to, errno);
    // A file system without an exclusive rename.
    if (std::filesystem::exists(std::filesystem::symlink_status(to))) return false;
    if (::rename(from.c_str(), to.c_str()) != 0) fail("rename", to, errno);
    return true;
}

// A fresh name beside `path` that `removeStaleCopies` recognises.
std::filesystem::path freshName(const std::filesystem::path& path) {
    std::filesystem::path temporary = path;
    // For "a.json" this gives "a.json.", a UUID and ".tmp" in the same folder, so the later rename
    // stays within one folder.
    temporary += "." + UUID().uuidString() + ".tmp";
    return temporary;
}

// The move of `moveIntoPlace` across file systems.
bool copyIntoPlace(const std::filesystem::path& file, const std::filesystem::path& path, bool replacing) {
    const auto copy = freshName(path);
    std::error_code error;
    std::filesystem::copy_file(file, copy, error);
    if (error) fail("copy", copy, error.value());
    bool moved = false;
    try {
        syncFile(copy);
        moved = renameFile(copy, path, replacing);
    } catch (...) {
        // Reusing `error` keeps a failed removal from throwing and hiding the original exception.
        std::filesystem::remove(copy, error);
        throw;
    }
    // After a move the source goes, as a rename would have done; after a refusal the copy goes and
    // the source stays.
    std::filesystem::remove(moved ? file : copy, error);
    return moved;
}

}  // namespace

bool moveIntoPlace(const std::filesystem::path& file, const std::filesystem::path& path, bool replacing) {
    // Flushed before the rename, so that a crash cannot leave the final name pointing at contents
    // that never reached the disk.
    syncFile(file);
    bool moved = false;
    try {
        moved = renameFile(file, path, replacing);
    } catch (const std::filesystem::filesystem_error& error) {
        if (error.code() != std::errc::cross_device_link) throw;
        moved = copyIntoPlace(file, path, replacing);
    }
    if (moved) syncFolder(path.parent_path());
    return moved;
}

void write(const std::filesystem::path& path, std::string_view bytes, mode_t permissions) {
    const auto temporary = freshName(path);
    // Created readable by the owner alone; `fchmod` sets the requested mode once the bytes are in,
    // and the umask does not apply to it.
    const int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0) fail("create", temporary, errno);
    const char* failed = nullptr;
    int error = 0;
    if (!writeAll(descriptor, bytes)) failed = "write";
    else if (::fchmod(descriptor, permissions) != 0) failed = "chmod";
    else if (::fsync(descriptor) != 0) failed = "fsync";
    if (failed) error = errno;
    // The first failure is the one reported, so a failing `close` counts only when nothing failed
    // before it.
    if (::close(descriptor) != 0 && !failed) {
        failed = "close";
        error = errno;
    }
    if (!failed && ::rename(temporary.c_str(), path.c_str()) != 0) {
        failed = "rename";
        error = errno;
    }
    if (failed) {
        ::unlink(temporary.c_str());
        fail(failed, failed == std::string_view("rename") ? path : temporary, error);
    }
    // An exception from here comes after the rename: `path` already holds the new bytes.
    syncFolder(path.parent_path());
    removeStaleCopies(path);
}

void removeStaleCopies(const std::filesystem::path& path) {
    const auto prefix = path.filename().string() + ".";
    const auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    const auto staleBefore = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1);
    std::error_code error;
    // A folder that cannot be opened gives an empty loop, not an exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const auto name = entry.path().filename().string();
        if (!name.starts_with(prefix) || !name.ends_with(".tmp")) continue;
        // The 4 is the length of ".tmp". What remains must parse as a UUID, so a file named
        // "a.json.old.tmp" is left alone.
        const auto middle = name.substr(prefix.size(), name.size() - prefix.size() - 4);
        if (!UUID::fromString(middle) || !entry.is_regular_file(error)) continue;
        if (const auto written = entry.last_write_time(error); !error && written < staleBefore) {
            std::filesystem::remove(entry.path(), error);
        }
    }
}

}  // namespace platform::foundation::AtomicFile
