/*
 * Checks that a bundle turns a resource name and extension into a path inside its folder, and that
 * the process-wide bundle points at the expected folder. The lookup test builds a folder of its
 * own on disk and removes it at the end. The module test instead reads the environment and the
 * installed resources, so it depends on the machine it runs on.
 */
#include "Sonavox/Shared/ResourceBundle.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/Foundation/LibraryFolder.hpp"
#include "tests/support/TestData.hpp"

namespace sonavox {
namespace {

TEST(ResourceBundle, FindsFilesByNameAndExtension) {
    // The process id keeps this folder apart from one made by another test process running at the
    // same time.
    const auto folder = std::filesystem::temp_directory_path() / ("sonavox-bundle-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "luxtts_en_us_lexicon.tsv.zz") << "x";
    std::ofstream(folder / "README") << "x";
    const ResourceBundle bundle(folder);

    EXPECT_EQ(bundle.pathForResource("luxtts_en_us_lexicon.tsv", "zz"), folder / "luxtts_en_us_lexicon.tsv.zz");
    EXPECT_EQ(bundle.pathForResource("README", ""), folder / "README");
    // The name and extension must give the whole file name. This pair gives
    // "luxtts_en_us_lexicon.tsv", and only a longer name with ".zz" after it is on disk.
    EXPECT_EQ(bundle.pathForResource("luxtts_en_us_lexicon", "tsv"), std::nullopt);
    EXPECT_EQ(bundle.pathForResource("", ""), std::nullopt);
    std::filesystem::remove_all(folder);
}

TEST(ResourceBundle, ModuleIsOneBundleForTheProcess) {
    const char* override = std::getenv("SONAVOX_RESOURCES");
    const std::filesystem::path expected =
        override && *override ? override : platform::foundation::libraryFolder() / "sonavox/resources";
    EXPECT_EQ(ResourceBundle::module().folder(), expected);
    // An empty variable counts as unset. With an override in place the folder's contents are left
    // unchecked.
    if (!override || !*override) {
        // read_symlink returns the link's stored target without following it, so the link itself
        // must hold exactly this path.
        EXPECT_EQ(std::filesystem::read_symlink(expected / "luxtts_en_us_g2p_aux.json"),
                  testsupport::sourceFolder() / "resources/Sonavox/luxtts_en_us_g2p_aux.json");
        EXPECT_TRUE(std::filesystem::is_regular_file(expected / "luxtts_en_us_lexicon.tsv.zz"));
    }
    EXPECT_EQ(&ResourceBundle::module(), &ResourceBundle::module());
}

}  // namespace
}  // namespace sonavox
