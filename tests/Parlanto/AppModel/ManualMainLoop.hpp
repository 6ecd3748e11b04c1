#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "Parlanto/AppModel/MainLoop.hpp"
#include "platform/Concurrency/UptimeClock.hpp"

namespace parlanto::app {

// A main loop driven by hand on the test's thread: posted jobs wait until run, timers fire when
// the clock is moved past them, and background work waits until the test lets it run. Nothing
// happens by itself, so every interleaving a test wants can be set up. Its clock is the uptime,
// readable from any thread.
// Jobs may be posted from any thread (a capture engine's, say); everything else is the test's.
class ManualMainLoop : public MainLoop, public platform::concurrency::UptimeClock {
public:
    void post(std::function<void()> job) override;
    bool isMainThread() const override { return true; }
    std::shared_ptr<MainTimer> schedule(double seconds, bool repeats, std::function<void()> job) override;
    void runInBackground(std::function<void()> job) override;

    // Hands the posted jobs to the test, to run in any order it likes.
    std::deque<std::function<void()>> takePosted();
    // Runs posted jobs until none is left; returns how many ran.
    int runPending();
    // Runs the background work queued so far, each followed by the main-thread jobs it posted
    // unless `thenPosted` is false.
    int runBackground(bool thenPosted = true);
    // Runs posted jobs and background work until both are empty.
    void settle();
    // Moves the clock, firing due timers in time order, each followed by `settle()` when asked.
    void advance(double seconds, bool settleAfterEachTimer = true);

    double now() const override { return now_; }
    std::size_t backgroundWaiting() const { return background_.size(); }
    std::size_t activeTimers() const;

private:
    struct Timer;

    // Read from a capture engine's thread too.
    std::atomic<double> now_ = 0;
    std::mutex jobsLock_;
    std::deque<std::function<void()>> jobs_;
    std::deque<std::function<void()>> background_;
    std::multimap<double, std::weak_ptr<Timer>> timers_;
};

}  // namespace parlanto::app
