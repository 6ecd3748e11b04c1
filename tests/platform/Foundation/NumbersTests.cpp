/*
 * Checks the number helpers at their edges: strict parsing of integers and floats, addition that
 * stops at the 64-bit limits, fixed-digit formatting, and widening a float by its decimal digits.
 * Both parsers take the whole text or nothing and report failure as an empty optional. Each test
 * is a table or a few direct calls without shared state.
 */
#include "platform/Foundation/Numbers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace platform::foundation {
namespace {

TEST(Numbers, ParsesDecimalIntegersStrictly) {
    // Leading zeros stay decimal, so "007" is 7. One step beyond either limit is a failure and is
    // not clamped, unlike in saturatingAdd.
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"0", 0}, {"42", 42}, {"+7", 7}, {"-3", -3}, {"007", 7},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", std::nullopt}, {"-9223372036854775809", std::nullopt},
        {"", std::nullopt}, {"+", std::nullopt}, {"-", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt},
        {"2.5", std::nullopt}, {"abc", std::nullopt}, {"+-1", std::nullopt}, {"0x10", std::nullopt},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(parseInteger(text), value) << text;
}

TEST(Numbers, SaturatingAddHoldsAtTheEndsOfTheRange) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    // A sum beyond a limit yields that limit. Operands of opposite sign cannot overflow, so max +
    // min is exactly -1.
    const std::tuple<std::int64_t, std::int64_t, std::int64_t> cases[] = {
        {2, 3, 5}, {max, 1, max}, {max, max, max}, {min, -1, min}, {min, min, min}, {max, min, -1}, {-5, 3, -2},
    };
    for (const auto& [a, b, sum] : cases) EXPECT_EQ(saturatingAdd(a, b), sum) << a << " + " << b;
}

TEST(Numbers, FormatsFixedDigitsLikePrintfInTheCLocale) {
    // Rounding works on the stored binary value: 42.25 is an exact tie and goes to the even digit,
    // 42.2, while 0.0125 is stored slightly above its decimal and gives 0.013. A negative value
    // that rounds to zero keeps its sign.
    const std::tuple<double, int, const char*> cases[] = {
        {0.0125, 3, "0.013"}, {1.5, 3, "1.500"}, {42.25, 1, "42.2"}, {42.35, 1, "42.4"}, {-0.04, 1, "-0.0"},
        {1e20, 1, "100000000000000000000.0"}, {INFINITY, 3, "inf"}, {-INFINITY, 1, "-inf"}, {NAN, 1, "nan"}, {7, 0, "7"},
    };
    for (const auto& [value, digits, text] : cases) EXPECT_EQ(formatFixed(value, digits), text) << value;
}

TEST(Numbers, ShortestDecimalDoubleKeepsAFloatsOwnDigits) {
    // Plain widening of 0.9f would give about 0.899999976, which is not equal to the double 0.9.
    EXPECT_EQ(shortestDecimalDouble(0.9f), 0.9);
    EXPECT_EQ(shortestDecimalDouble(41.5f), 41.5);
    EXPECT_EQ(shortestDecimalDouble(1e-5f), 1e-5);
    EXPECT_TRUE(std::isinf(shortestDecimalDouble(INFINITY)));
    EXPECT_TRUE(std::isnan(shortestDecimalDouble(NAN)));
}

}  // namespace
}  // namespace platform::foundation

namespace platform::foundation {
namespace {

TEST(Numbers, ParsesWholeFloatsInTheCLocale) {
    // Leading white space fails here although strtof would skip it, and a leading plus is accepted
    // although std::from_chars would refuse it. A comma is no decimal mark, whatever the user's
    // locale.
    const std::pair<const char*, std::optional<float>> cases[] = {
        {"2", 2.0f}, {"2.5", 2.5f}, {"1e-1", 0.1f}, {"-0.25", -0.25f}, {"+3", 3.0f}, {".5", 0.5f},
        {"", std::nullopt}, {" 2", std::nullopt}, {"\t2", std::nullopt}, {"2 ", std::nullopt},
        {"2,5", std::nullopt}, {"2x", std::nullopt}, {"abc", std::nullopt},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(parseFloat(text), value) << text;
}

}  // namespace
}  // namespace platform::foundation
