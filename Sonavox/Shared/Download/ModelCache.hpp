#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Sonavox/Shared/Download/RemoteFile.hpp"

// Checks and repairs of a repository's cache folder. Names are paths relative to the
// repository folder: plain files, or compiled model folders ending in ".mlmodelc".
namespace sonavox::ModelCache {

// The marker file inside a repository folder that names the revision its contents came from.
inline constexpr const char* revisionMarkerName = ".sonavox-revision";

// The names for which nothing exists in `folder`, sorted.
std::vector<std::string> missingModels(const std::filesystem::path& folder, const std::set<std::string>& models);

// The names that are missing, or compiled models that fail the layout check or still hold a
// ".partial" item at any depth; sorted.
std::vector<std::string> incompleteFiles(const std::filesystem::path& repositoryFolder,
                                         const std::set<std::string>& requiredFiles);

// Throws `platform::foundation::CocoaError` when `modelFolder` is missing, is not a folder, or
// has no "coremldata.bin"; `name` names the model in the error's description.
void validateCompiledModelLayout(const std::filesystem::path& modelFolder, const std::string& name);

// Whether the folder's revision marker says it holds `revision`; a folder without a readable
// marker holds "main".
bool holdsRevision(const std::filesystem::path& repositoryFolder, const std::string& revision);

// Makes the folder exist and hold `revision`: a folder of another revision is emptied, and a
// revision other than "main" is written to its marker. Processes sharing the cache switch one at
// a time (a lock on the folder's parent folder). The folder and its missing parents are created
// for their owner only (0700); the folder or its parent belonging to another user is refused
// with a permission error. File errors pass unchanged.
void prepareForDownload(const std::filesystem::path& repositoryFolder, const std::string& revision);

// Creates `folder` with its parents. A plain file in the way is replaced by a folder when it
// lies strictly inside `cacheFolder`; one outside it is never removed, and creation fails.
void createDirectoryRobustly(const std::filesystem::path& folder, const std::filesystem::path& cacheFolder);

// Deletes the folder with everything in it; a failure is only logged. A symbolic link is
// removed, never what it points to.
void purgeCorruptedCache(const std::filesystem::path& repositoryFolder);

// "{local path} ({local size}/{published size} bytes)" for each listed file of positive size
// whose local copy is shorter, sorted. Listed paths lose `subPath` and "/" at their start.
std::vector<std::string> undersizedFiles(const std::vector<RemoteFile>& remote,
                                         const std::filesystem::path& repositoryFolder,
                                         const std::optional<std::string>& subPath);

}  // namespace sonavox::ModelCache
