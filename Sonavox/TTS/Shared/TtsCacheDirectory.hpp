#pragma once

#include <filesystem>

namespace sonavox::TtsCacheDirectory {

// The root under which the synthesis engines keep their models, assets and voices:
// "sonavox" in the user's cache folder ($XDG_CACHE_HOME, else ~/.cache), created with its parents
// when nothing exists there (an existing entry is taken as it is). Nothing is cached between
// calls; a creation failure is thrown as the file system reports it.
std::filesystem::path ensure();

}  // namespace sonavox::TtsCacheDirectory
