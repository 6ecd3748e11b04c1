/*
 * Checks that the longest possible sleep, which would overflow if simply added to a clock reading
 * in nanoseconds, lasts until a stop and then throws.
 */
#include "platform/Concurrency/Sleeper.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/Concurrency/CancellationError.hpp"

namespace platform::concurrency {
namespace {

TEST(SystemSleeper, AWaitTooLongForTheClockLastsUntilItIsStopped) {
    std::atomic<bool> ended = false;
    std::atomic<bool> cancelled = false;
    std::jthread sleeping([&](std::stop_token stop) {
        try {
            Sleeper::system().sleep(std::chrono::nanoseconds::max(), stop);
        } catch (const CancellationError&) {
            cancelled = true;
        }
        ended = true;
    });
    // Leaves time for a sleep that wrongly returns at once to set the flag.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(ended);
    sleeping.request_stop();
    sleeping.join();
    EXPECT_TRUE(cancelled);
}

}  // namespace
}  // namespace platform::concurrency
