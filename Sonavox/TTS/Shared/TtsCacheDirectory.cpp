#include "Sonavox/TTS/Shared/TtsCacheDirectory.hpp"

#include <system_error>

#include "platform/Foundation/FileManager.hpp"

namespace sonavox::TtsCacheDirectory {

std::filesystem::path ensure() {
    const auto caches = platform::foundation::FileManager::cachesDirectory();
    if (!caches) {
        throw std::filesystem::filesystem_error("The user's cache folder is unknown",
                                                std::make_error_code(std::errc::no_such_file_or_directory));
    }
    auto folder = *caches / "sonavox";
    std::error_code error;
    if (std::filesystem::exists(folder, error)) return folder;
    std::filesystem::create_directories(folder);
    return folder;
}

}  // namespace sonavox::TtsCacheDirectory
