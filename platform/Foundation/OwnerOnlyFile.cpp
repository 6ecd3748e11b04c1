/*
 * Creates files with mode 0600 and folders with mode 0700, and tells whether a path belongs to
 * another user. The ownership checks are separate calls; neither creating function makes them.
 */
#include "platform/Foundation/OwnerOnlyFile.hpp"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::foundation::OwnerOnlyFile {

namespace {

// Reads errno, so it must be called before anything else can change it.
[[noreturn]] void fail(const char* what, const std::filesystem::path& path) {
    throw std::filesystem::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

}  // namespace

void create(const std::filesystem::path& path) {
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor >= 0) {
        ::close(descriptor);
    } else if (errno != EEXIST) {
        fail("create", path);
    }
    // An existing file keeps its contents but gets its mode narrowed here as well.
    if (::chmod(path.c_str(), 0600) != 0) fail("chmod", path);
}

void createFolder(const std::filesystem::path& folder) {
    if (folder.has_parent_path() && folder.parent_path() != folder) {
        struct stat parent {};
        // Only missing parents are created, so existing ones keep their mode.
        if (::stat(folder.parent_path().c_str(), &parent) != 0) createFolder(folder.parent_path());
    }
    // An existing entry is accepted for now; the stat below finds out whether it is a folder.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) fail("mkdir", folder);
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0) fail("stat", folder);
    if (!S_ISDIR(status.st_mode)) {
        errno = ENOTDIR;
        fail("mkdir", folder);
    }
    if ((status.st_mode & 077) != 0 && status.st_uid == ::geteuid() && ::chmod(folder.c_str(), 0700) != 0) {
        fail("chmod", folder);
    }
}

bool belongsToAnotherUser(const std::filesystem::path& path) {
    struct stat status {};
    // lstat looks at a symbolic link itself, not its target. A path that cannot be examined, such
    // as a missing one, gives false.
    return ::lstat(path.c_str(), &status) == 0 && status.st_uid != ::geteuid();
}

void refuseAnotherUsers(const std::filesystem::path& path) {
    if (belongsToAnotherUser(path)) {
        throw std::filesystem::filesystem_error("belongs to another user", path,
                                                std::make_error_code(std::errc::permission_denied));
    }
}

}  // namespace platform::foundation::OwnerOnlyFile
