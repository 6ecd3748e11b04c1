#pragma once

#include <filesystem>

namespace sonavox::TtsCacheDirectory {

// The root under which the synthesis engines keep their models, assets and voices:
// "sonavox" in the user's cache folder ($XDG_CACHE_HOME, else ~/.cache), created with its missing
// parents, each for its owner only (0700), when nothing exists there, and narrowed to 0700 when it
// is a folder of this user open to others. A symbolic link is never narrowed through: one to a
// folder open to others or of another user is refused with a permission error, any other is taken
// as it is, as is any other existing entry of this user; one that belongs to another user is
// refused with a permission error.
// Nothing is cached between calls; a creation failure is thrown as the file system reports it.
std::filesystem::path ensure();

}  // namespace sonavox::TtsCacheDirectory
