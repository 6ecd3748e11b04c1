#include "platform/Accelerate/Float16.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <span>
#include <vector>

namespace platform::accelerate {
namespace {

TEST(Float16, ConvertsKnownValuesBothWays) {
    struct Case {
        float value;
        Float16Bits bits;
    };
    const Case cases[] = {
        {0.0f, 0x0000},       {-0.0f, 0x8000},     {1.0f, 0x3C00},    {-2.0f, 0xC000},
        {0.5f, 0x3800},       {65504.0f, 0x7BFF},  {6.103515625e-05f, 0x0400},  // smallest normal
        {5.960464477539063e-08f, 0x0001},                                      // smallest subnormal
        {std::numeric_limits<float>::infinity(), 0x7C00},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(float16FromFloat(c.value), c.bits) << c.value;
        EXPECT_EQ(floatFromFloat16(c.bits), c.value) << c.bits;
    }
}

TEST(Float16, RoundsToNearestEvenAndSaturatesToInfinity) {
    EXPECT_EQ(float16FromFloat(1.0f + 1.0f / 2048.0f), 0x3C00);       // halfway, even stays
    EXPECT_EQ(float16FromFloat(1.0f + 3.0f / 2048.0f), 0x3C02);       // halfway, odd rounds up
    EXPECT_EQ(float16FromFloat(1.0f + 1.5f / 2048.0f), 0x3C01);       // above halfway
    EXPECT_EQ(float16FromFloat(65520.0f), 0x7C00);                    // rounds past the largest finite
    EXPECT_EQ(float16FromFloat(1e-9f), 0x0000);                       // underflows to zero
    EXPECT_EQ(float16FromFloat(8.940696716308594e-08f), 0x0002);      // 1.5 ulp subnormal rounds to even
}

TEST(Float16, NaNStaysNaN) {
    const auto bits = float16FromFloat(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(bits & 0x7C00, 0x7C00);
    EXPECT_NE(bits & 0x03FF, 0);
    EXPECT_TRUE(std::isnan(floatFromFloat16(bits)));
}

TEST(Float16, EveryHalfSurvivesARoundTrip) {
    for (unsigned bits = 0; bits <= 0xFFFF; ++bits) {
        if ((bits & 0x7C00) == 0x7C00 && (bits & 0x3FF)) continue;  // NaN payloads are not preserved
        ASSERT_EQ(float16FromFloat(floatFromFloat16(static_cast<Float16Bits>(bits))), bits);
    }
}

// The bulk conversion takes other roads than the single one (arithmetic without branches for short
// inputs, a table for long ones); every bit pattern, NaN payloads included, comes out the same.
TEST(Float16, BulkWideningEqualsTheSingleOneBitForBit) {
    std::vector<Float16Bits> halves(0x10000);
    for (unsigned bits = 0; bits <= 0xFFFF; ++bits) halves[bits] = static_cast<Float16Bits>(bits);
    std::vector<float> floats(halves.size());
    std::vector<float> shortRuns(halves.size());
    convertFloat16ToFloat(halves, floats);
    for (std::size_t start = 0; start < halves.size(); start += 1024) {
        convertFloat16ToFloat(std::span(halves).subspan(start, 1024), std::span(shortRuns).subspan(start, 1024));
    }
    for (unsigned bits = 0; bits <= 0xFFFF; ++bits) {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(shortRuns[bits]), std::bit_cast<std::uint32_t>(floats[bits])) << bits;
        ASSERT_EQ(std::bit_cast<std::uint32_t>(floats[bits]),
                  std::bit_cast<std::uint32_t>(floatFromFloat16(static_cast<Float16Bits>(bits))))
            << bits;
    }
}

// The bulk narrowing computes without branches; it equals the single one on every sign, exponent
// and leading mantissa bits, each with the dropped bits just below, at and above the rounding point.
TEST(Float16, BulkNarrowingEqualsTheSingleOneBitForBit) {
    std::vector<float> floats;
    for (std::uint32_t prefix = 0; prefix < (1u << 19); ++prefix) {
        for (const std::uint32_t dropped : {0x0u, 0x1u, 0xFFFu, 0x1000u, 0x1001u, 0x1FFFu}) {
            floats.push_back(std::bit_cast<float>(prefix << 13 | dropped));
        }
    }
    std::vector<Float16Bits> halves(floats.size());
    convertFloatToFloat16(floats, halves);
    for (std::size_t i = 0; i < floats.size(); ++i) {
        ASSERT_EQ(halves[i], float16FromFloat(floats[i])) << std::hex << std::bit_cast<std::uint32_t>(floats[i]);
    }
}

}  // namespace
}  // namespace platform::accelerate
