/*
 * Checks the conversion between system clock times and seconds counted from the start of 2001, in
 * both directions.
 */
#include "platform/Foundation/ReferenceDate.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace platform::foundation {
namespace {

TEST(ReferenceDate, SecondsSince2001) {
    // 978307200 is the Unix time of 1 January 2001, 00:00 UTC.
    const auto reference = std::chrono::system_clock::time_point(std::chrono::seconds(978307200));
    EXPECT_EQ(timeIntervalSinceReferenceDate(reference), 0);
    EXPECT_EQ(timeIntervalSinceReferenceDate(reference + std::chrono::milliseconds(1500)), 1.5);
    // The interval reaches back past 1970: 978307200 - 978307200.25 leaves -0.25 seconds, or -250
    // milliseconds.
    EXPECT_EQ(dateFromReferenceInterval(-978307200.25),
              std::chrono::system_clock::time_point(std::chrono::milliseconds(-250)));
    EXPECT_EQ(dateFromReferenceInterval(12.5), reference + std::chrono::milliseconds(12500));
    // Values outside the clock's range, and NaN, give no date instead of an overflowed one.
    for (const double unrepresentable : {1e300, -1e12, std::numeric_limits<double>::infinity(),
                                         std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_EQ(dateFromReferenceInterval(unrepresentable), std::nullopt) << unrepresentable;
    }
}

}  // namespace
}  // namespace platform::foundation
