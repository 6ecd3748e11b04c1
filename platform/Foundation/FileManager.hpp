#pragma once

#include <filesystem>
#include <optional>
#include <string>

// The user's standard folders, after the XDG base-directory rules, and fresh temporary folders.
namespace platform::foundation::FileManager {

// $HOME when it is an absolute path, else the home folder of the user database's entry.
std::optional<std::filesystem::path> homeDirectory();
// Application support: $XDG_DATA_HOME when it is an absolute path, else home/.local/share.
std::optional<std::filesystem::path> applicationSupportDirectory();
// The application support folder where there is one; without, a `std::filesystem::filesystem_error`
// that says so, never a folder that other users share.
std::filesystem::path requiredApplicationSupportDirectory();
// Caches: $XDG_CACHE_HOME when it is an absolute path, else home/.cache.
std::optional<std::filesystem::path> cachesDirectory();

// Creates a folder of a fresh, unguessable name "PREFIX" followed by six characters in the
// temporary folder, readable by the owner only; throws `std::filesystem::filesystem_error`.
std::filesystem::path makeTemporaryDirectory(const std::string& prefix);

}  // namespace platform::foundation::FileManager
