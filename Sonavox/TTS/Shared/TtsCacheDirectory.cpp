#include "Sonavox/TTS/Shared/TtsCacheDirectory.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "platform/Foundation/FileManager.hpp"
#include "platform/Foundation/OwnerOnlyFile.hpp"

namespace sonavox::TtsCacheDirectory {

std::filesystem::path ensure() {
    const auto caches = platform::foundation::FileManager::cachesDirectory();
    if (!caches) {
        throw std::filesystem::filesystem_error("The user's cache folder is unknown",
                                                std::make_error_code(std::errc::no_such_file_or_directory));
    }
    auto folder = *caches / "sonavox";
    platform::foundation::OwnerOnlyFile::refuseAnotherUsers(folder);
    struct stat entry {};
    if (::lstat(folder.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode)) {
        // A linked folder is the user's choice and keeps its mode; one that others may enter or
        // that belongs to someone else is no private cache.
        struct stat target {};
        if (::stat(folder.c_str(), &target) == 0 && S_ISDIR(target.st_mode) &&
            (target.st_uid != ::geteuid() || (target.st_mode & 077) != 0)) {
            throw std::filesystem::filesystem_error("links to a folder open to others", folder,
                                                    std::make_error_code(std::errc::permission_denied));
        }
        return folder;
    }
    std::error_code error;
    const bool present = std::filesystem::exists(std::filesystem::symlink_status(folder, error));
    if (present && !std::filesystem::is_directory(folder, error)) return folder;
    // Also narrows a folder that an earlier version left open to others.
    platform::foundation::OwnerOnlyFile::createFolder(folder);
    return folder;
}

}  // namespace sonavox::TtsCacheDirectory
