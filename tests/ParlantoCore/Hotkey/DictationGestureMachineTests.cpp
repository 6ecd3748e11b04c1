/*
 * Feeds key presses, releases and timer ticks with made-up times to a gesture machine and compares
 * each result with the expected gesture or none. One test plays a table of scenarios, each on a
 * fresh machine, so no scenario inherits state. The other drives a single machine through
 * hands-free toggling and reset, where each call builds on the state left by the one before, so
 * its order matters. The caller passes the time in seconds, so nothing waits on a clock.
 */
#include <gtest/gtest.h>

#include "ParlantoCore/Hotkey/DictationGestureMachine.hpp"

namespace parlanto::core {
namespace {

using G = DictationGesture;
using Gesture = std::optional<DictationGesture>;

// One step of a scenario: a press, a release or a timer tick at a time, and its gesture.
struct Step {
    // A tick stands for the periodic timer and ends up in expire().
    enum Kind { down, up, tick } kind;
    double t;
    Gesture expected;
};

// EXPECT_EQ lets the remaining steps run after a mismatch, so one wrong step can bring further
// failures behind it; look at the lowest index first.
void play(const char* name, std::initializer_list<Step> steps) {
    DictationGestureMachine machine;
    int index = 0;
    for (const auto& step : steps) {
        const auto gesture = step.kind == Step::down ? machine.down(step.t)
                             : step.kind == Step::up ? machine.up(step.t)
                                                     : machine.expire(step.t);
        EXPECT_EQ(gesture, step.expected) << name << ", step " << index;
        ++index;
    }
}

TEST(DictationGestureMachine, RecognisesHoldsTapsAndDoubleTaps) {
    play("hold 1 s", {{Step::down, 10, G::start}, {Step::tick, 10.5, std::nullopt}, {Step::up, 11, G::stop}});
    // The limit itself counts as a hold, so the release stops at once. A release at 10.1 returns
    // nothing, because a second press may still follow.
    play("exactly 0.18 s is a hold", {{Step::down, 10, G::start}, {Step::up, 10.18, G::stop}});
    // The wait counts from the press at 10, not from the release at 10.1: 10.48 is too early,
    // 10.51 stops, and 10.54 must not stop a second time.
    play("short tap stops at the first tick 0.5 s after the press",
         {{Step::down, 10, G::start},
          {Step::up, 10.1, std::nullopt},
          {Step::tick, 10.48, std::nullopt},
          {Step::tick, 10.51, G::stop},
          {Step::tick, 10.54, std::nullopt}});
    play("double tap goes hands-free, the next press stops",
         {{Step::down, 10, G::start},
          {Step::up, 10.1, std::nullopt},
          {Step::down, 10.3, G::handsFree},
          {Step::up, 10.4, std::nullopt},
          {Step::tick, 11, std::nullopt},
          {Step::down, 15, G::stop},
          {Step::up, 15.1, std::nullopt},
          {Step::down, 16, G::start}});
    // At exactly 0.5 s both a second press and a tick are in time, so whichever arrives first
    // decides; the next scenario has the tick first.
    play("second press exactly 0.5 s later, before a tick",
         {{Step::down, 10, G::start}, {Step::up, 10.1, std::nullopt}, {Step::down, 10.5, G::handsFree}});
    play("second press after the tick stopped it starts anew",
         {{Step::down, 10, G::start},
          {Step::up, 10.1, std::nullopt},
          {Step::tick, 10.5, G::stop},
          {Step::down, 10.52, G::start}});
    play("second press just after 0.5 s without a tick does nothing",
         {{Step::down, 10, G::start}, {Step::up, 10.1, std::nullopt}, {Step::down, 10.51, std::nullopt}});
    // The press at 10.3 falls within the double-tap window, but without a release in between it is
    // no second tap.
    play("auto-repeated presses while held are ignored",
         {{Step::down, 10, G::start}, {Step::down, 10.3, std::nullopt}, {Step::up, 11, G::stop}});
    play("release without press", {{Step::up, 10, std::nullopt}, {Step::tick, 11, std::nullopt}});
    play("no tick while the key is down again",
         {{Step::down, 10, G::start}, {Step::up, 10.1, std::nullopt}, {Step::down, 10.3, G::handsFree},
          {Step::tick, 10.9, std::nullopt}});
}

TEST(DictationGestureMachine, HandsFreeOperationsAndReset) {
    DictationGestureMachine machine;
    EXPECT_EQ(machine.toggleHandsFree(), G::start);
    EXPECT_TRUE(machine.recording());
    EXPECT_EQ(machine.toggleHandsFree(), G::stop);
    EXPECT_FALSE(machine.recording());

    EXPECT_EQ(machine.down(1), G::start);
    // Toggling during a hold turns the hold into hands-free recording instead of stopping it.
    EXPECT_EQ(machine.toggleHandsFree(), G::handsFree);
    // The press in progress was forgotten: its release does nothing, the next press stops.
    EXPECT_EQ(machine.up(1.5), std::nullopt);
    EXPECT_EQ(machine.down(2), G::stop);
    EXPECT_EQ(machine.up(2.1), std::nullopt);

    machine.beginHandsFree();
    EXPECT_TRUE(machine.recording());
    EXPECT_EQ(machine.down(3), G::stop);
    EXPECT_EQ(machine.up(3.1), std::nullopt);

    // The release at 5 comes a full second after the press and would be a stop, had reset() not
    // dropped the hold.
    EXPECT_EQ(machine.down(4), G::start);
    machine.reset();
    EXPECT_FALSE(machine.recording());
    EXPECT_EQ(machine.up(5), std::nullopt);
    EXPECT_EQ(machine.down(6), G::start);
}

}  // namespace
}  // namespace parlanto::core
