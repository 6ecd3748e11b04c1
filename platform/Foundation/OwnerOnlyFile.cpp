#include "platform/Foundation/OwnerOnlyFile.hpp"

#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Foundation/UUID.hpp"

namespace platform::foundation::OwnerOnlyFile {

namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& path) {
    throw std::filesystem::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

void syncFolder(const std::filesystem::path& folder) {
    const int descriptor = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) fail("open folder", folder);
    const bool synced = ::fsync(descriptor) == 0;
    ::close(descriptor);
    if (!synced) fail("fsync folder", folder);
}

}  // namespace

void create(const std::filesystem::path& path) {
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor >= 0) {
        ::close(descriptor);
    } else if (errno != EEXIST) {
        fail("create", path);
    }
    if (::chmod(path.c_str(), 0600) != 0) fail("chmod", path);
}

void writeAtomically(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::path temporary = path;
    temporary += "." + UUID().uuidString() + ".tmp";
    const int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0) fail("create", temporary);
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(descriptor, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            const int error = errno;
            ::close(descriptor);
            ::unlink(temporary.c_str());
            errno = error;
            fail("write", temporary);
        }
        written += static_cast<std::size_t>(count);
    }
    const bool synced = ::fsync(descriptor) == 0;
    const int syncError = errno;
    const bool closed = ::close(descriptor) == 0;
    if (!synced || !closed) {
        const int error = synced ? errno : syncError;
        ::unlink(temporary.c_str());
        errno = error;
        fail(synced ? "close" : "fsync", temporary);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        errno = error;
        fail("rename", path);
    }
    syncFolder(path.parent_path());
}

void removeStaleCopies(const std::filesystem::path& path) {
    const auto prefix = path.filename().string() + ".";
    const auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    const auto staleBefore = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1);
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const auto name = entry.path().filename().string();
        if (!name.starts_with(prefix) || !name.ends_with(".tmp")) continue;
        const auto middle = name.substr(prefix.size(), name.size() - prefix.size() - 4);
        if (!UUID::fromString(middle) || !entry.is_regular_file(error)) continue;
        if (const auto written = entry.last_write_time(error); !error && written < staleBefore) {
            std::filesystem::remove(entry.path(), error);
        }
    }
}

}  // namespace platform::foundation::OwnerOnlyFile
