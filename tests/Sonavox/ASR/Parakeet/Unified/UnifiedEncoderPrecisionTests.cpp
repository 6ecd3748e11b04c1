/*
 * Pins the raw strings of the encoder precisions and shows that parsing them back is exact: a
 * different letter case or an unlisted name gives no value, not the nearest match.
 */
#include "Sonavox/ASR/Parakeet/Unified/UnifiedEncoderPrecision.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/CaseIterableTesting.hpp"

namespace sonavox {
namespace {

TEST(UnifiedEncoderPrecision, CasesAndExactRawValues) {
    testsupport::expectCasesWithRawValues<UnifiedEncoderPrecision, std::string>(
        {{UnifiedEncoderPrecision::int8, "int8"}, {UnifiedEncoderPrecision::fp16, "fp16"}});
    for (const char* text : {"INT8", "Fp16", "int4", ""}) {
        EXPECT_EQ(fromRawValue<UnifiedEncoderPrecision>(std::string(text)), std::nullopt) << text;
    }
}

}  // namespace
}  // namespace sonavox
