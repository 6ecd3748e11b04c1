/*
 * Pins the raw text of each CanaryPrecision case and the refusal of other text.
 */
#include "Sonavox/ASR/Canary/CanaryPrecision.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/CaseIterableTesting.hpp"

namespace sonavox {
namespace {

TEST(CanaryPrecision, CasesAndExactRawValues) {
    testsupport::expectCasesWithRawValues<CanaryPrecision, std::string>(
        {{CanaryPrecision::int4, "int4"}, {CanaryPrecision::fp16, "fp16"}, {CanaryPrecision::int8, "int8"}});
    // Matching is exact, so another letter case, empty text or a near miss gives no value.
    for (const char* text : {"INT4", "FP16", "Int8", "", "int16"}) {
        EXPECT_EQ(fromRawValue<CanaryPrecision>(std::string(text)), std::nullopt) << text;
    }
}

}  // namespace
}  // namespace sonavox
