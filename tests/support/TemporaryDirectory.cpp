/*
 * Ties a uniquely named folder to an object's lifetime.
 */
#include "tests/support/TemporaryDirectory.hpp"

#include <cstdlib>
#include <string>
#include <system_error>

namespace testsupport {

TemporaryDirectory::TemporaryDirectory(const std::filesystem::path& parent) {
    std::string pattern = (parent / "parlanto-test-XXXXXX").string();
    // mkdtemp writes the final name into `pattern`, so the path is taken from it afterwards.
    if (!mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code ignored;
    // The error code keeps the destructor from throwing.
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace testsupport
