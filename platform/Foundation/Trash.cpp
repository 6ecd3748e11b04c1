/*
 * Moves a file into the home trash in two steps: it first writes a record under info/, then
 * renames the file into files/ under the same name. The record claims the name, so it must exist
 * before the move, and it is removed again when writing it or the rename fails. A name already
 * taken in either folder sends the loop on to the next numbered one.
 */
#include "platform/Foundation/Trash.hpp"

#include <cctype>
#include <cerrno>
#include <ctime>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Foundation/FileManager.hpp"

namespace platform::foundation::Trash {

namespace {

// The default argument reads `errno` at the call, so pass the code explicitly when another call
// has run since the failure.
[[noreturn]] void fail(const char* what, const std::filesystem::path& path, int error = errno) {
    throw std::filesystem::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

std::string percentEncoded(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string encoded;
    // Works on bytes, unsigned so that `isalnum` and the table index get no negative value. "a b"
    // becomes "a%20b", and slashes stay as separators.
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 15];
        }
    }
    return encoded;
}

std::string deletionDate() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

void writeAll(int descriptor, const std::string& text, const std::filesystem::path& path) {
    std::size_t written = 0;
    // `write` may take only part of the text or be interrupted by a signal, so the loop resumes
    // after the bytes already written.
    while (written < text.size()) {
        const ssize_t count = ::write(descriptor, text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) fail("write", path);
        written += static_cast<std::size_t>(count);
    }
}

}  // namespace

std::filesystem::path moveToTrash(const std::filesystem::path& path) {
    const auto dataHome = FileManager::applicationSupportDirectory();
    if (!dataHome) fail("trash", path, ENOENT);
    const std::filesystem::path trash = *dataHome / "Trash";
    // `mkdir` makes one level at a time, so the parent comes first in the list.
    for (const auto& folder : {trash, trash / "files", trash / "info"}) {
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) fail("mkdir", folder);
    }
    // Makes the path absolute without resolving links, so a symbolic link is itself moved, not its
    // target.
    const std::filesystem::path absolute = std::filesystem::absolute(path);
    const std::string stem = absolute.stem().string();
    const std::string extension = absolute.extension().string();
    for (int attempt = 1;; ++attempt) {
        // "notes.txt" is tried as it is, then as "notes.2.txt", "notes.3.txt" and so on.
        const std::string name = attempt == 1 ? absolute.filename().string()
                                              : stem + "." + std::to_string(attempt) + extension;
        const std::filesystem::path info = trash / "info" / (name + ".trashinfo");
        // The info file is the reservation of the name: created exclusively, so two movers never share one.
        const int descriptor = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (descriptor < 0 && errno == EEXIST) continue;
        if (descriptor < 0) fail("create", info);
        const std::filesystem::path target = trash / "files" / name;
        const std::string contents =
            "[Trash Info]\nPath=" + percentEncoded(absolute.string()) + "\nDeletionDate=" + deletionDate() + "\n";
        try {
            writeAll(descriptor, contents, info);
            // Flushes the record to disk before the file moves, as the record alone tells where it
            // came from.
            if (::fsync(descriptor) != 0) fail("fsync", info);
        } catch (...) {
            ::close(descriptor);
            ::unlink(info.c_str());
            throw;
        }
        ::close(descriptor);
        // `rename` would silently replace an existing file, so an item left here without a record
        // makes the name unusable.
        if (std::filesystem::exists(target)) {
            ::unlink(info.c_str());
            continue;
        }
        // Works only within one file system; across two it fails with EXDEV, and nothing is copied
        // instead.
        if (::rename(absolute.c_str(), target.c_str()) != 0) {
            // Saved first, because `unlink` may overwrite `errno`.
            const int error = errno;
            ::unlink(info.c_str());
            fail("rename", absolute, error);
        }
        return target;
    }
}

}  // namespace platform::foundation::Trash
