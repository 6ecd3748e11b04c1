/*
 * Gives the model compiler a folder without symbolic links. `prepare` scans the package and
 * returns it in place when no link is found; otherwise it builds a resolved copy in a temporary
 * folder. The caller compiles `url` and then calls `cleanup`, which acts only when a copy was
 * made.
 */
#include "Sonavox/Decision/Formpick/FormpickPackage.hpp"

#include <set>
#include <string>
#include <system_error>

#include "Sonavox/Decision/Formpick/FormpickError.hpp"
#include "platform/Foundation/FileManager.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;

bool containsLink(const fs::path& folder) {
    std::error_code error;
    fs::recursive_directory_iterator walk(folder, error);
    if (error) return false;
    for (const auto& entry : walk) {
        if (entry.is_symlink()) return true;
    }
    return false;
}

// Compares whole path components without touching the disk, so both paths must be resolved first.
// For root `/a/pkg`, `/a/pkg-old` gives `../pkg-old` and is refused, while the root itself gives
// `.` and passes.
bool isWithin(const fs::path& path, const fs::path& root) {
    const auto relative = path.lexically_relative(root);
    return !relative.empty() && *relative.begin() != "..";
}

// Copies `from` to `to` with links replaced by copies of their targets. `ancestors` holds the
// resolved folders being copied above this one; every target must lie within `root`.
void copyResolvingLinks(const fs::path& from, const fs::path& to, std::set<fs::path> ancestors, const fs::path& root) {
    const auto resolved = fs::canonical(from);
    if (!isWithin(resolved, root)) {
        throw FormpickError::invalidModel("Package contains a symbolic link that leads outside it");
    }
    if (!fs::is_directory(resolved)) {
        fs::copy_file(resolved, to);
        return;
    }
    // `ancestors` is passed by value, so each branch sees only the folders above it. Two sibling
    // links to one folder are copied twice; only a folder inside itself is a cycle.
    if (!ancestors.insert(resolved).second) throw FormpickError::invalidModel("Package contains a symbolic-link cycle");
    fs::create_directory(to);
    for (const auto& entry : fs::directory_iterator(resolved)) {
        copyResolvingLinks(entry.path(), to / entry.path().filename(), ancestors, root);
    }
}

}  // namespace

FormpickPackage FormpickPackage::prepare(const fs::path& url) {
    const auto resolved = fs::weakly_canonical(url);
    if (!containsLink(resolved)) return {resolved, std::nullopt};

    const auto temporary = platform::foundation::FileManager::makeTemporaryDirectory("sonavox-formpick-");
    auto name = url.filename();
    // A path with a trailing slash has an empty filename, so the name comes from its parent path.
    if (name.empty()) name = url.parent_path().filename();
    const auto destination = temporary / name;
    try {
        copyResolvingLinks(resolved, destination, {}, resolved);
    } catch (...) {
        // On failure the caller gets no package to clean up, so the partial copy is deleted here
        // before the error goes on.
        std::error_code ignored;
        fs::remove_all(temporary, ignored);
        throw;
    }
    return {destination, temporary};
}

void FormpickPackage::cleanup() const {
    if (!temporaryDirectory) return;
    std::error_code ignored;
    fs::remove_all(*temporaryDirectory, ignored);
}

}  // namespace sonavox
