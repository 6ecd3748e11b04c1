/*
 * Checks when a practice recording stops by itself and when a session can finish. `firstStop`
 * plays a level curve into a session tick by tick, and each case names the tick at which the stop
 * must come.
 */
#include <gtest/gtest.h>

#include <functional>

#include "ParlantoCore/PracticeSession/PracticeSession.hpp"

namespace parlanto::core {
namespace {

// Feeds the 0.1 s ticks of a practice recording and returns the first tick (in tenths of a second)
// at which the session asks to stop.
int firstStop(const std::function<float(int tenth)>& levelAt) {
    // A new session for each curve, because the stop depends on voice heard in earlier ticks.
    PracticeSession session;
    // Runs to 20 s, beyond the 15 s limit, so -1 means that the session never asked to stop.
    for (int tenth = 0; tenth <= 200; ++tenth) {
        if (session.shouldStop(levelAt(tenth), tenth / 10.0)) return tenth;
    }
    return -1;
}

TEST(PracticeSession, StopsTwoSecondsAfterTheVoiceWithinThreeToFifteenSeconds) {
    struct Case {
        const char* name;
        std::function<float(int)> level;
        int stopTenth;
    };
    // Voice last heard at 9.0 s stops at 11.0 s. A level of 0.069 is no voice and runs to 15.0 s,
    // while 0.07 at 4.0 s counts and stops at 6.0 s.
    const std::vector<Case> cases{
        {"a word at 1.0 s, then silence", [](int t) { return t == 10 ? 0.5f : 0.f; }, 30},
        {"voice until 9.0 s", [](int t) { return t <= 90 ? 0.5f : 0.f; }, 110},
        {"continuous voice", [](int) { return 0.5f; }, 150},
        {"silence throughout", [](int) { return 0.f; }, 150},
        {"just below the voice level", [](int) { return 0.069f; }, 150},
        {"exactly the voice level at 4.0 s", [](int t) { return t == 40 ? 0.07f : 0.f; }, 60},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(firstStop(each.level), each.stopTenth) << each.name;
    }
}

TEST(PracticeSession, CanFinishOnlyWhenEverythingIsDone) {
    EXPECT_TRUE(PracticeSession::canFinish(true, true, true, true));
    // Each round makes exactly one of the four conditions false, so none can be dropped unnoticed.
    for (int missing = 0; missing < 4; ++missing) {
        EXPECT_FALSE(PracticeSession::canFinish(missing != 0, missing != 1, missing != 2, missing != 3)) << missing;
    }
}

}  // namespace
}  // namespace parlanto::core
