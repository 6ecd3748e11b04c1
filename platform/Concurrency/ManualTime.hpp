#pragma once

#include <chrono>
#include <mutex>
#include <vector>

#include "platform/Concurrency/Sleeper.hpp"
#include "platform/Concurrency/UptimeClock.hpp"

namespace platform::concurrency {

// A clock that stands still until moved, and a sleeper that moves it instead of waiting: code
// that polls, times out or retries runs through its whole schedule at once. Every wait is recorded.
// Safe to use from several threads.
class ManualTime : public UptimeClock, public Sleeper {
public:
    explicit ManualTime(double start = 1000) : now_(start) {}

    double now() const override;
    // Records the wait and moves the clock by it; a requested stop throws `CancellationError`
    // without moving the clock.
    void sleep(std::chrono::nanoseconds duration, std::stop_token stop) override;

    void advance(double seconds);
    // The waits asked for so far, in seconds.
    std::vector<double> sleeps() const;

private:
    mutable std::mutex mutex_;
    double now_;
    std::vector<double> sleeps_;
};

}  // namespace platform::concurrency
