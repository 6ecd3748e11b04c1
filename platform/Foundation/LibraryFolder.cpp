/*
 * Asks the dynamic linker which loaded file contains this very function and returns that file's
 * folder, or an empty path if the lookup fails.
 */
#include "platform/Foundation/LibraryFolder.hpp"

#include <dlfcn.h>

namespace platform::foundation {

std::filesystem::path libraryFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&libraryFolder), &info) == 0 || !info.dli_fname) return {};
    std::error_code error;
    const auto file = std::filesystem::weakly_canonical(info.dli_fname, error);
    return (error ? std::filesystem::path(info.dli_fname) : file).parent_path();
}

}  // namespace platform::foundation
