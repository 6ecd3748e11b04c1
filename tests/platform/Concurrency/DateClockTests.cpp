/*
 * Checks that the system clock's reading falls between two direct readings of the wall clock, and
 * that the manual clock stays where it is put until moved.
 */
#include <gtest/gtest.h>

#include "platform/Concurrency/DateClock.hpp"
#include "platform/Concurrency/ManualDateClock.hpp"

namespace platform::concurrency {
namespace {

TEST(DateClock, SystemReadsTheWallClockAndManualMovesByHand) {
    const auto before = std::chrono::system_clock::now();
    const auto now = DateClock::system().now();
    EXPECT_LE(before, now);
    EXPECT_LE(now, std::chrono::system_clock::now());

    const DateClock::Date start(std::chrono::seconds(1000));
    ManualDateClock clock(start);
    EXPECT_EQ(clock.now(), start);
    // Seconds are given as a floating-point number, so 2.5 is 2500 ms.
    clock.advance(2.5);
    EXPECT_EQ(clock.now(), start + std::chrono::milliseconds(2500));
    clock.set(start);
    EXPECT_EQ(clock.now(), start);
}

}  // namespace
}  // namespace platform::concurrency
