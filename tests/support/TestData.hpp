#pragma once

#include <filesystem>
#include <optional>

namespace testsupport {

// The root of the source tree this build was made from.
std::filesystem::path sourceFolder();

// The folder of real test data: $PARLANTO_TEST_DATA, else ../shared/data beside the source tree.
std::optional<std::filesystem::path> sharedDataFolder();

// Skips the current test with a clear message when the file is absent; returns its path.
#define REQUIRE_SHARED_DATA(path_variable, file_name)                                                       \
    const auto path_variable##_folder = ::testsupport::sharedDataFolder();                                  \
    if (!path_variable##_folder || !std::filesystem::exists(*path_variable##_folder / (file_name)))         \
        GTEST_SKIP() << "test data " << (file_name) << " not found (set PARLANTO_TEST_DATA or put ../shared/data beside the checkout)"; \
    const std::filesystem::path path_variable = *path_variable##_folder / (file_name)

}  // namespace testsupport
