/*
 * Locates the library's data folder once and resolves resource names to paths in it, checking only
 * that they exist, not what they hold.
 */
#include "Sonavox/Shared/ResourceBundle.hpp"

#include <cstdlib>
#include <string>
#include <system_error>

#include "platform/Foundation/LibraryFolder.hpp"

namespace sonavox {

const ResourceBundle& ResourceBundle::module() {
    static const ResourceBundle bundle = [] {
        const char* override = std::getenv("SONAVOX_RESOURCES");
        // An empty variable counts as unset.
        return ResourceBundle(override && *override ? std::filesystem::path(override)
                                                    : platform::foundation::libraryFolder() / "sonavox" / "resources");
    }();
    return bundle;
}

std::optional<std::filesystem::path> ResourceBundle::pathForResource(std::string_view name,
                                                                     std::string_view extension) const {
    if (name.empty()) return std::nullopt;
    std::string fileName(name);
    // The dot is added here, so "vocab" and "json" give "vocab.json".
    if (!extension.empty()) fileName += "." + std::string(extension);
    const auto path = folder_ / fileName;
    std::error_code error;
    // This overload reports errors instead of throwing, so a path that cannot be checked counts as
    // missing.
    if (!std::filesystem::exists(path, error)) return std::nullopt;
    return path;
}

}  // namespace sonavox
