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
        const std::filesystem::path recorded = PARLANTO_CORE_BUNDLE;
        for (const auto& candidate : {besideExecutable, recorded}) {
            if (std::filesystem::is_directory(candidate, error)) return sonavox::ResourceBundle(candidate);
        }
        std::fprintf(stderr, "could not load resource bundle: from %s or %s\n", besideExecutable.c_str(),
                     recorded.c_str());
        std::abort();
    }();
    return bundle;
}

}  // namespace parlanto::core
