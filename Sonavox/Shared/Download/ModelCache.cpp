#include "Sonavox/Shared/Download/ModelCache.hpp"

#include "Sonavox/Shared/AppLogger.hpp"

namespace sonavox::ModelCache {
namespace {

const AppLogger& logger() {
    static const AppLogger shared("DownloadUtils");
    return shared;
}

}  // namespace

void createDirectoryRobustly(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    if (fs::is_directory(folder)) return;
    fs::path current = folder.is_absolute() ? folder.root_path() : fs::path();
    for (const auto& component : folder.relative_path()) {
        if (component.empty()) continue;
        current /= component;
        const auto status = fs::symlink_status(current);
        if (!fs::exists(status)) {
            fs::create_directories(folder);
            return;
        }
        if (fs::is_directory(fs::status(current))) continue;
        logger().warning("Removing file blocking directory creation: " + current.string());
        fs::remove(current);
        fs::create_directory(current);
    }
}

}  // namespace sonavox::ModelCache
