#pragma once

#include <filesystem>
#include <optional>

// The user's standard folders, after the XDG base-directory rules. Nothing is created.
namespace platform::foundation::FileManager {

// $HOME when it is an absolute path, else the home folder of the user database's entry.
std::optional<std::filesystem::path> homeDirectory();
// Application support: $XDG_DATA_HOME when it is an absolute path, else home/.local/share.
std::optional<std::filesystem::path> applicationSupportDirectory();
// Caches: $XDG_CACHE_HOME when it is an absolute path, else home/.cache.
std::optional<std::filesystem::path> cachesDirectory();

}  // namespace platform::foundation::FileManager
