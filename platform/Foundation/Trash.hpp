#pragma once

#include <filesystem>

// The user's trash as freedesktop.org desktops lay it out: the home trash in
// $XDG_DATA_HOME/Trash (else ~/.local/share/Trash), with the item in files/ and its
// NAME.trashinfo in info/.
namespace platform::foundation::Trash {

// Moves the file into the home trash under a free name and returns its new location. Failures
// throw `std::filesystem::filesystem_error`; on failure the file stays where it was.
std::filesystem::path moveToTrash(const std::filesystem::path& path);

}  // namespace platform::foundation::Trash
