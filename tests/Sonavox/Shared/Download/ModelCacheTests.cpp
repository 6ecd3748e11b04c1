#include "Sonavox/Shared/Download/ModelCache.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;

TEST(ModelCacheTest, CreatesFoldersReplacingPlainFilesInTheWay) {
    const testsupport::TemporaryDirectory folder;
    fs::create_directories(folder / "one");
    std::ofstream(folder / "one" / "two") << "blocking";
    ModelCache::createDirectoryRobustly(folder / "one" / "two" / "three");
    EXPECT_TRUE(fs::is_directory(folder / "one" / "two" / "three"));

    ModelCache::createDirectoryRobustly(folder / "one" / "two" / "three");
    ModelCache::createDirectoryRobustly(folder / "new" / "deep");
    EXPECT_TRUE(fs::is_directory(folder / "new" / "deep"));
}

}  // namespace
}  // namespace sonavox
