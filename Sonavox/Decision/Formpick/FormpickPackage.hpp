#pragma once

#include <filesystem>
#include <optional>

namespace sonavox {

// A local model package ready for the model compiler, which must not meet symbolic links: the
// package itself when it holds none, else a copy with every link replaced by what it leads to.
struct FormpickPackage {
    // The package folder to compile.
    std::filesystem::path url;
    // The folder holding the copy, to be deleted after use.
    std::optional<std::filesystem::path> temporaryDirectory;

    // Throws `FormpickError::invalidModel` for a folder that contains itself through links or a
    // link that leads outside the package (the copy is deleted then), and file-system errors.
    static FormpickPackage prepare(const std::filesystem::path& url);

    // Deletes the copy, if any; never fails.
    void cleanup() const;
};

}  // namespace sonavox
