/*
 * Checks that doubles and floats print with the fewest digits that read back as the same value,
 * with ".0" after small whole numbers.
 */
#include "platform/Foundation/NumberDescription.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace platform::foundation {
namespace {

TEST(NumberDescription, PrintsTheShortestRoundTripText) {
    // 0.0001 is still written out while 1e-05 takes an exponent; at the upper end 48000 is written
    // out and 2^53 is not.
    const std::pair<double, const char*> doubles[] = {
        {48000.0, "48000.0"}, {0.1, "0.1"},     {1.0 / 3.0, "0.3333333333333333"},
        {1e-05, "1e-05"},     {0.0001, "0.0001"}, {-0.0, "-0.0"},
        {9007199254740992.0, "9.007199254740992e+15"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (const auto& [value, text] : doubles) EXPECT_EQ(description(value), text);

    // Floats need digits of their own: 0.1f widened to double would print as 0.10000000149011612.
    const std::pair<float, const char*> floats[] = {
        {1.0f, "1.0"}, {0.875f, "0.875"}, {0.1f, "0.1"}, {1e-05f, "1e-05"}, {16777216.0f, "1.6777216e+07"},
        {-std::numeric_limits<float>::infinity(), "-inf"},
    };
    for (const auto& [value, text] : floats) EXPECT_EQ(description(value), text);
}

}  // namespace
}  // namespace platform::foundation
