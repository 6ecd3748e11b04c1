#pragma once

#include <filesystem>

// Checks and repairs of a repository's cache folder.
namespace sonavox::ModelCache {

// Creates `folder` with its parents, replacing plain files that stand in the way.
void createDirectoryRobustly(const std::filesystem::path& folder);

}  // namespace sonavox::ModelCache
