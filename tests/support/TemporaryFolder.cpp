/*
 * Creates a uniquely named folder on construction and deletes it on destruction.
 */
#include "tests/support/TemporaryFolder.hpp"

#include <stdlib.h>

#include <stdexcept>
#include <system_error>

namespace testsupport {

TemporaryFolder::TemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "parlanto-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, hence the mutable string.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ignored;
    // Removal errors are dropped, not thrown.
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace testsupport
