#pragma once

#include <filesystem>
#include <optional>

// The user's trash as the desktop keeps it (GIO): the home trash for files on the home's file
// system, a trash at the top of other file systems.
namespace platform::workspace::Trash {

// Moves the file into the trash and returns its new location when it went to the home trash (none
// for another file system's trash). Failures throw `std::filesystem::filesystem_error`; on failure
// the file stays where it was.
std::optional<std::filesystem::path> moveToTrash(const std::filesystem::path& path);

}  // namespace platform::workspace::Trash
