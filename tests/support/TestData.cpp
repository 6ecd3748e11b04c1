/*
 * Locates the source tree and the test data; an empty environment variable counts as unset, and a
 * configured folder is returned without checking that it exists.
 */
#include "tests/support/TestData.hpp"

#include <cstdlib>

namespace testsupport {

std::filesystem::path sourceFolder() { return PARLANTO_SOURCE_DIR; }

std::optional<std::filesystem::path> sharedDataFolder() {
    if (const char* configured = std::getenv("PARLANTO_TEST_DATA"); configured && *configured) {
        return std::filesystem::path(configured);
    }
    const auto beside = sourceFolder().parent_path() / "shared" / "data";
    if (std::filesystem::is_directory(beside)) return beside;
    return std::nullopt;
}

}  // namespace testsupport
