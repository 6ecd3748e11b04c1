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
    if (std::filesystem::exists(std::filesystem::symlink_status(folder, error))) return folder;
    platform::foundation::OwnerOnlyFile::createFolder(folder);
    return folder;
}

}  // namespace sonavox::TtsCacheDirectory
