#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/LocalHub.hpp"

namespace testsupport {

struct RepositoryFile {
    std::string path;
    std::string content;
    // The size the listing gives: the content's size when absent, no size at all when -1.
    std::optional<std::int64_t> listedSize{};
};

// Serves a repository on the local hub as the model hub does: the tree listing of every folder
// at "/api/models/{remotePath}/tree/{revision}[/{folder}]" and each file, with an entity tag,
// at "/{remotePath}/resolve/{revision}/{path}".
void serveRepository(LocalHub& hub, const std::string& remotePath, const std::string& revision,
                     const std::vector<RepositoryFile>& files);

// The files below a local folder (a compiled model, say) as repository files under `prefix`.
std::vector<RepositoryFile> folderFiles(const std::filesystem::path& folder, const std::string& prefix);

// Everything in a folder as repository files: compiled models by their folder names.
std::vector<RepositoryFile> repositoryFiles(const std::filesystem::path& folder);

// The requests the hub received for files, leaving out listings.
std::vector<RecordedRequest> fileRequests(const LocalHub& hub);

}  // namespace testsupport
