#include "ParlantoCore/ResourceBundle/CoreResourceBundle.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace parlanto::core {

const sonavox::ResourceBundle& coreResourceBundle() {
    static const sonavox::ResourceBundle bundle = [] {
        std::error_code error;
        const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
        const auto besideExecutable = executable.parent_path() / "Parlanto_ParlantoCore.bundle";
        // The source tree only for the programs of the build tree: an installed program never reads
        // files from wherever it happened to be built.
        const auto inBuildTree = executable.lexically_relative(PARLANTO_BUILD_TREE);
        const bool built = !inBuildTree.empty() && *inBuildTree.begin() != "..";
        const std::filesystem::path other =
            built ? std::filesystem::path(PARLANTO_CORE_BUNDLE)
                  : executable.parent_path().parent_path() / PARLANTO_INSTALLED_BUNDLE;
        for (const auto& candidate : {besideExecutable, other}) {
            if (std::filesystem::is_directory(candidate, error)) return sonavox::ResourceBundle(candidate);
        }
        std::fprintf(stderr, "could not load resource bundle: from %s or %s\n", besideExecutable.c_str(),
                     other.c_str());
        std::abort();
    }();
    return bundle;
}

}  // namespace parlanto::core
