#include "Sonavox/TTS/Shared/TtsCacheDirectory.hpp"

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
    std::error_code error;
    const bool present = std::filesystem::exists(std::filesystem::symlink_status(folder, error));
    if (present && !std::filesystem::is_directory(folder, error)) return folder;
    // Also narrows a folder that an earlier version left open to others.
    platform::foundation::OwnerOnlyFile::createFolder(folder);
    return folder;
}

}  // namespace sonavox::TtsCacheDirectory
