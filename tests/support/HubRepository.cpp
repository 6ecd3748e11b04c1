/*
 * Turns lists of files held in memory into routes of a local hub, and reads such lists from
 * folders on disk. A repository is served as one route per file plus one JSON listing per folder,
 * where a folder is listed because some file's path passes through it. The disk readers produce
 * paths with forward slashes, the form that the serving code splits. What the hub recorded
 * afterwards is filtered by the same "/resolve/" segment that the file routes carry.
 */
#include "tests/support/HubRepository.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <map>

namespace testsupport {

void serveRepository(LocalHub& hub, const std::string& remotePath, const std::string& revision,
                     const std::vector<RepositoryFile>& files) {
    // The root has its array from the start, so a repository without files still serves an empty
    // listing.
    std::map<std::string, nlohmann::json> folders{{"", nlohmann::json::array()}};
    for (const auto& file : files) {
        std::string folder;
        // For "a/b/c.bin" this visits "a" and then "a/b", entering each in its parent's array only
        // the first time it is met, and leaves "a/b" as the file's folder.
        for (size_t slash = file.path.find('/'); slash != std::string::npos; slash = file.path.find('/', slash + 1)) {
            const auto child = file.path.substr(0, slash);
            if (!folders.contains(child)) {
                folders[child] = nlohmann::json::array();
                folders[folder].push_back({{"type", "directory"}, {"path", child}});
            }
            folder = child;
        }
        nlohmann::json entry{{"type", "file"}, {"path", file.path}};
        const auto size = file.listedSize.value_or(static_cast<std::int64_t>(file.content.size()));
        if (size != -1) entry["size"] = size;
        folders[folder].push_back(entry);
        hub.serveFile("/" + remotePath + "/resolve/" + revision + "/" + file.path,
                      {.content = file.content, .etag = "\"" + std::to_string(std::hash<std::string>{}(file.content)) + "\""});
    }
    const auto tree = "/api/models/" + remotePath + "/tree/" + revision;
    // Listings go out after the loop because any later file can still add entries to an earlier
    // folder.
    for (const auto& [folder, entries] : folders) hub.serveJSON(folder.empty() ? tree : tree + "/" + folder, entries.dump());
}

std::vector<RepositoryFile> folderFiles(const std::filesystem::path& folder, const std::string& prefix) {
    std::vector<RepositoryFile> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        // A file "weights/w.bin" under the prefix "m" becomes "m/weights/w.bin". The order of the
        // results is that of the directory iterator, which is unspecified.
        files.push_back({prefix + "/" + entry.path().lexically_relative(folder).generic_string(),
                         std::string(std::istreambuf_iterator<char>(in), {})});
    }
    return files;
}

std::vector<RecordedRequest> fileRequests(const LocalHub& hub) {
    std::vector<RecordedRequest> files;
    for (auto& request : hub.requests()) {
        if (request.path.find("/resolve/") != std::string::npos) files.push_back(std::move(request));
    }
    return files;
}

std::vector<RepositoryFile> repositoryFiles(const std::filesystem::path& folder) {
    std::vector<RepositoryFile> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const auto name = entry.path().filename().string();
        if (entry.is_directory()) {
            const auto bundle = folderFiles(entry.path(), name);
            files.insert(files.end(), bundle.begin(), bundle.end());
        } else {
            std::ifstream in(entry.path(), std::ios::binary);
            files.push_back({name, std::string(std::istreambuf_iterator<char>(in), {})});
        }
    }
    return files;
}

}  // namespace testsupport
