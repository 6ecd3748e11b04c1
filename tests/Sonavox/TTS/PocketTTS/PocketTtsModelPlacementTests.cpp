/*
 * Pins the raw string of each placement case and checks that parsing is exact: an underscore for
 * the hyphen, the C++ case name, upper case and an empty string all give nullopt.
 */
#include "Sonavox/TTS/PocketTTS/PocketTtsModelPlacement.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/CaseIterableTesting.hpp"

namespace sonavox {
namespace {

TEST(PocketTtsModelPlacement, CasesAndExactRawValues) {
    testsupport::expectCasesWithRawValues<PocketTtsModelPlacement, std::string>({
        {PocketTtsModelPlacement::gpu, "gpu"},
        {PocketTtsModelPlacement::ane, "ane"},
        {PocketTtsModelPlacement::aneState, "ane-state"},
    });
    for (const char* text : {"ane_state", "aneState", "GPU", ""}) {
        EXPECT_EQ(fromRawValue<PocketTtsModelPlacement>(std::string(text)), std::nullopt) << text;
    }
}

}  // namespace
}  // namespace sonavox
