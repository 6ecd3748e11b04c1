/*
 * Pins the exact raw strings of the two LocalVQE enums and the per-call sizes tied to each chunk.
 * Lookups from text must match exactly, so a changed case or a missing dot gives no value.
 */
#include <gtest/gtest.h>

#include <string>

#include "Sonavox/Enhancement/LocalVQE/LocalVqeChunk.hpp"
#include "Sonavox/Enhancement/LocalVQE/LocalVqeVariant.hpp"
#include "tests/support/CaseIterableTesting.hpp"

namespace sonavox {
namespace {

TEST(LocalVqeVariant, CasesAndExactRawValues) {
    testsupport::expectCasesWithRawValues<LocalVqeVariant, std::string>(
        {{LocalVqeVariant::v13, "v1.3"}, {LocalVqeVariant::v12, "v1.2"}});
    EXPECT_EQ(fromRawValue<LocalVqeVariant>(std::string("V1.3")), std::nullopt);
    EXPECT_EQ(fromRawValue<LocalVqeVariant>(std::string("v13")), std::nullopt);
}

TEST(LocalVqeChunk, CasesRawValuesAndSamplesPerCall) {
    testsupport::expectCasesWithRawValues<LocalVqeChunk, std::string>(
        {{LocalVqeChunk::realtime16ms, "16ms"}, {LocalVqeChunk::batch256ms, "256ms"}});
    EXPECT_EQ(fromRawValue<LocalVqeChunk>(std::string("16MS")), std::nullopt);
    // Samples are frames times 256: one frame gives 256, and 16 frames give 16 * 256 = 4096.
    EXPECT_EQ(framesPerCall(LocalVqeChunk::realtime16ms), 1);
    EXPECT_EQ(samplesPerCall(LocalVqeChunk::realtime16ms), 256);
    EXPECT_EQ(framesPerCall(LocalVqeChunk::batch256ms), 16);
    EXPECT_EQ(samplesPerCall(LocalVqeChunk::batch256ms), 4096);
}

}  // namespace
}  // namespace sonavox
