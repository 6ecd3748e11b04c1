/*
 * Judges and repairs a repository's folder on disk; the folder and its marker file are the only
 * state. prepareForDownload comes before files are written: under a lock it compares the marker
 * with the wanted revision through holdsRevision and empties the folder when they differ. After
 * that, missingModels, incompleteFiles and undersizedFiles report what is lacking, from mere
 * existence to model layout and byte counts. The checks return sorted names, whereas
 * validateCompiledModelLayout throws, and incompleteFiles turns its exception into an entry.
 */
#include "Sonavox/Shared/Download/ModelCache.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include "Sonavox/Shared/AppLogger.hpp"
#include "platform/Foundation/AtomicFile.hpp"
#include "platform/Foundation/CharacterSet.hpp"
#include "platform/Foundation/CocoaError.hpp"
#include "platform/Foundation/OwnerOnlyFile.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"

namespace sonavox::ModelCache {
namespace {

namespace fs = std::filesystem;
using platform::foundation::CocoaError;

// The revision that needs no marker: holdsRevision assumes it when none can be read, and
// prepareForDownload writes none for it.
const std::string mainRevision = "main";

const AppLogger& logger() {
    static const AppLogger shared("DownloadUtils");
    return shared;
}

std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

bool holdsPartialItem(const fs::path& folder) {
    std::error_code error;
    fs::recursive_directory_iterator walk(folder, error);
    if (error) return false;
    // A failed step sets the iterator to the end, so a folder that becomes unreadable midway ends
    // the walk and counts as holding no partial item.
    for (const fs::recursive_directory_iterator end; walk != end; walk.increment(error)) {
        if (walk->path().extension() == ".partial") return true;
    }
    return false;
}

// No value means there is no readable marker. An empty marker file gives an empty string instead,
// which holdsRevision does not take for "main".
std::optional<std::string> readMarker(const fs::path& repositoryFolder) {
    const auto marker = repositoryFolder / revisionMarkerName;
    std::error_code error;
    if (!fs::is_regular_file(marker, error)) return std::nullopt;
    std::ifstream in(marker, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Holds the folder that contains a repository folder while that folder's revision is checked and
// switched: processes sharing the cache take turns, so that none empties the folder while another
// has just switched it and fills it.
class RevisionSwitchLock {
public:
    explicit RevisionSwitchLock(const fs::path& parent) {
        // The lock sits on the folder's own descriptor, so no lock file is left behind.
        // Close-on-exec keeps a program started meanwhile from inheriting the descriptor and
        // holding the lock longer.
        handle_ = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (handle_ < 0) fail("cannot open", parent);
        // flock waits until the other holder is done; a signal can break the wait, which is then
        // simply started again.
        while (::flock(handle_, LOCK_EX) != 0) {
            if (errno != EINTR) fail("cannot lock", parent);
        }
    }
    // Closing the descriptor also releases the lock. A copied object would close the same handle
    // twice, hence the deleted copies.
    ~RevisionSwitchLock() { ::close(handle_); }
    RevisionSwitchLock(const RevisionSwitchLock&) = delete;
    RevisionSwitchLock& operator=(const RevisionSwitchLock&) = delete;

private:
    [[noreturn]] void fail(const char* what, const fs::path& parent) {
        // errno is saved first because close may change it. The handle is closed here since a
        // constructor that throws never runs its destructor.
        const std::error_code error(errno, std::generic_category());
        if (handle_ >= 0) ::close(handle_);
        throw fs::filesystem_error(what, parent, error);
    }

    int handle_ = -1;
};

// Compares the normalised text of both paths. For the folder "/c", "/c/a/../b" gives "b" and
// passes; "/c" itself gives "." and "/d" gives "../d", and both fail.
bool liesStrictlyInside(const fs::path& path, const fs::path& folder) {
    const auto relative = fs::absolute(path).lexically_normal().lexically_relative(fs::absolute(folder).lexically_normal());
    return !relative.empty() && relative != "." && *relative.begin() != "..";
}

}  // namespace

std::vector<std::string> missingModels(const fs::path& folder, const std::set<std::string>& models) {
    std::vector<std::string> missing;
    for (const auto& name : models) {
        std::error_code error;
        // An entry that cannot be examined counts as missing, because exists returns false on an
        // error.
        if (!fs::exists(folder / name, error)) missing.push_back(name);
    }
    return sorted(std::move(missing));
}

std::vector<std::string> incompleteFiles(const fs::path& repositoryFolder, const std::set<std::string>& requiredFiles) {
    std::vector<std::string> incomplete;
    for (const auto& name : requiredFiles) {
        const auto path = repositoryFolder / name;
        if (name.ends_with(".mlmodelc")) {
            try {
                validateCompiledModelLayout(path, name);
            } catch (const CocoaError&) {
                incomplete.push_back(name);
                // Without this jump a model that fails the layout check could be entered a second
                // time for a partial item.
                continue;
            }
            if (holdsPartialItem(path)) incomplete.push_back(name);
        } else {
            std::error_code error;
            // A plain file needs only to exist here; its length is compared in undersizedFiles.
            if (!fs::exists(path, error)) incomplete.push_back(name);
        }
    }
    return sorted(std::move(incomplete));
}

void validateCompiledModelLayout(const fs::path& modelFolder, const std::string& name) {
    std::error_code error;
    const auto status = fs::status(modelFolder, error);
    // A path whose status cannot be read lands here too, as an unknown status does not count as
    // existing.
    if (!fs::exists(status)) {
        throw CocoaError(CocoaError::Code::fileNoSuchFile, modelFolder, "Model file not found: " + name);
    }
    if (!fs::is_directory(status)) {
        throw CocoaError(CocoaError::Code::fileReadCorruptFile, modelFolder, "Model path is not a directory: " + name);
    }
    const auto description = modelFolder / "coremldata.bin";
    if (!fs::exists(description, error)) {
        logger().error("Missing coremldata.bin in " + name);
        throw CocoaError(CocoaError::Code::fileReadCorruptFile, description, "Missing coremldata.bin in model: " + name);
    }
}

bool holdsRevision(const fs::path& repositoryFolder, const std::string& revision) {
    const auto marker = readMarker(repositoryFolder);
    if (!marker) return revision == mainRevision;
    // Bytes that are not valid UTF-8 match no revision, not even "main", so the folder will be
    // emptied before the next download.
    if (!platform::foundation::isValidUTF8(*marker)) return false;
    // Trimming removes the newline that prepareForDownload writes after the name.
    return platform::foundation::trimmingWhitespaceAndNewlines(*marker) == revision;
}

void prepareForDownload(const fs::path& repositoryFolder, const std::string& revision) {
    auto folder = fs::absolute(repositoryFolder).lexically_normal();
    // A path ending in "/" has an empty last component: the parent of "/c/m/" is "/c/m". Without
    // this step the lock would be taken on the very folder that may be deleted below.
    if (!folder.has_filename()) folder = folder.parent_path();
    const auto parent = folder.parent_path();
    platform::foundation::OwnerOnlyFile::refuseAnotherUsers(parent);
    // The parent must exist before the lock can open it.
    platform::foundation::OwnerOnlyFile::createFolder(parent);
    const RevisionSwitchLock lock(parent);
    platform::foundation::OwnerOnlyFile::refuseAnotherUsers(folder);
    // Asked while the lock is held, so a process that waited sees the marker written by the one
    // before it and leaves the folder's contents alone. A folder that does not exist yet counts as
    // "main" and is just created.
    if (holdsRevision(folder, revision)) {
        platform::foundation::OwnerOnlyFile::createFolder(folder);
        return;
    }
    // symlink_status looks at a link itself, so a dangling one is noticed and removed as well;
    // remove_all deletes the link and not its target.
    if (fs::exists(fs::symlink_status(folder))) fs::remove_all(folder);
    platform::foundation::OwnerOnlyFile::createFolder(folder);
    if (revision != mainRevision) {
        // Written before a download puts files in, so an interrupted download is still recognised
        // as this revision.
        platform::foundation::AtomicFile::write(folder / revisionMarkerName, revision + "\n", 0644);
    }
}

// Walks down from the root. With the cache "/c" and a plain file at "/c/m/x", a request for
// "/c/m/x/y" replaces x by a folder, then finds y missing and creates it.
void createDirectoryRobustly(const fs::path& folder, const fs::path& cacheFolder) {
    if (fs::is_directory(folder)) return;
    fs::path current = folder.is_absolute() ? folder.root_path() : fs::path();
    for (const auto& component : folder.relative_path()) {
        if (component.empty()) continue;
        current /= component;
        // Below the first missing component nothing can be in the way, so the rest is created in
        // one go. A dangling link counts as present and is treated as a blocking file.
        if (!fs::exists(fs::symlink_status(current))) {
            fs::create_directories(folder);
            return;
        }
        if (fs::is_directory(current)) continue;
        if (!liesStrictlyInside(current, cacheFolder)) {
            throw fs::filesystem_error("a file outside the cache folder blocks the path", current,
                                       std::make_error_code(std::errc::not_a_directory));
        }
        logger().warning("Removing file blocking directory creation: " + current.string());
        fs::remove(current);
        fs::create_directory(current);
    }
}

void purgeCorruptedCache(const fs::path& repositoryFolder) {
    std::error_code error;
    if (!fs::exists(fs::symlink_status(repositoryFolder, error))) return;
    fs::remove_all(repositoryFolder, error);
    if (!error) {
        logger().info("Successfully deleted corrupted cache at " + repositoryFolder.string());
        return;
    }
    logger().warning("Failed to delete cache: " + error.message());
    logger().info("Will attempt to overwrite during re-download");
}

std::vector<std::string> undersizedFiles(const std::vector<RemoteFile>& remote, const fs::path& repositoryFolder,
                                         const std::optional<std::string>& subPath) {
    std::vector<std::string> entries;
    for (const auto& file : remote) {
        // Skips sizes the listing did not give (-1) and empty files, which cannot be too short.
        if (file.size <= 0) continue;
        auto local = file.path;
        // The added slash makes the prefix a whole segment: with "v2", "v2/a.bin" becomes "a.bin",
        // but "v20/a.bin" stays as it is.
        if (subPath && local.starts_with(*subPath + "/")) local = local.substr(subPath->size() + 1);
        std::error_code error;
        const auto size = fs::file_size(repositoryFolder / local, error);
        // A file that is absent or cannot be measured counts as 0 bytes and is therefore reported.
        const std::int64_t localSize = error ? 0 : static_cast<std::int64_t>(size);
        if (localSize < file.size) {
            entries.push_back(local + " (" + std::to_string(localSize) + "/" + std::to_string(file.size) + " bytes)");
        }
    }
    return sorted(std::move(entries));
}

}  // namespace sonavox::ModelCache
