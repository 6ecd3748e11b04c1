/*
 * Checks a countdown that has no clock of its own: each query is handed the current time, so the
 * cases run without waiting and can even ask about a time before the start.
 */
#include <gtest/gtest.h>

#include "ParlantoCore/FeedbackCountdown/FeedbackCountdown.hpp"

namespace parlanto::core {
namespace {

TEST(FeedbackCountdown, RunsDownOnTheCallersClock) {
    const FeedbackCountdown countdown(100, 5);
    EXPECT_EQ(countdown.remaining(100), 5);
    EXPECT_EQ(countdown.remaining(102.5), 2.5);
    EXPECT_FALSE(countdown.expired(104.9));
    EXPECT_TRUE(countdown.expired(105));
    EXPECT_EQ(countdown.remaining(200), 0);
    // A time before the start never gives more than the duration.
    EXPECT_EQ(countdown.remaining(50), 5);

    const FeedbackCountdown negative(100, -3);
    EXPECT_EQ(negative.duration(), 0);
    EXPECT_TRUE(negative.expired(100));
    EXPECT_EQ(negative.remaining(90), 0);
}

TEST(FeedbackCountdown, PausingKeepsWhatIsLeft) {
    FeedbackCountdown countdown(0, 5);
    countdown.setPaused(true, 3);
    EXPECT_TRUE(countdown.isPaused());
    EXPECT_EQ(countdown.remaining(13), 2);
    EXPECT_FALSE(countdown.expired(100));
    // Pausing again changes nothing.
    countdown.setPaused(true, 20);
    // The pause at 3 left 5 - 3 = 2, so resuming at 13 moves the end to 13 + 2 = 15.
    countdown.setPaused(false, 13);
    EXPECT_FALSE(countdown.isPaused());
    EXPECT_EQ(countdown.remaining(13), 2);
    EXPECT_TRUE(countdown.expired(15));

    // This one ran out at 5, so a pause at 6 is not taken and it stays expired.
    FeedbackCountdown done(0, 5);
    done.setPaused(true, 6);
    EXPECT_FALSE(done.isPaused());
    EXPECT_TRUE(done.expired(6));
}

}  // namespace
}  // namespace parlanto::core
