/*
 * Checks that the data and cache folders follow the XDG variables when these hold absolute paths,
 * and lie under the home directory otherwise. The variables are changed between calls, so a value
 * remembered from an earlier call would fail the test.
 */
#include "platform/Foundation/FileManager.hpp"

#include <gtest/gtest.h>

#include "tests/support/ScopedEnvironment.hpp"

namespace platform::foundation {
namespace {

TEST(FileManager, FollowsTheBaseDirectoryVariablesAndFallsBackToHome) {
    testsupport::ScopedEnvironment environment;
    environment.set("HOME", "/home/someone").set("XDG_DATA_HOME", "/data").set("XDG_CACHE_HOME", "/caches");
    EXPECT_EQ(FileManager::homeDirectory(), "/home/someone");
    EXPECT_EQ(FileManager::applicationSupportDirectory(), "/data");
    EXPECT_EQ(FileManager::cachesDirectory(), "/caches");

    // Relative and empty values are not base directories.
    environment.set("XDG_DATA_HOME", "relative/data").set("XDG_CACHE_HOME", "");
    EXPECT_EQ(FileManager::applicationSupportDirectory(), "/home/someone/.local/share");
    EXPECT_EQ(FileManager::cachesDirectory(), "/home/someone/.cache");

    // Without HOME the real home directory is unknown to the test, so it only asks for an absolute
    // path and builds on that.
    environment.unset("XDG_DATA_HOME").unset("HOME");
    const auto home = FileManager::homeDirectory();
    ASSERT_TRUE(home);
    EXPECT_TRUE(home->is_absolute());
    EXPECT_EQ(FileManager::applicationSupportDirectory(), *home / ".local/share");
}

}  // namespace
}  // namespace platform::foundation
