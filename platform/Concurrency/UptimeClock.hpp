#pragma once

namespace platform::concurrency {

// Seconds since boot on a monotonic clock: the time base of gestures, deadlines and polls.
// Tests put in a clock they move by hand.
class UptimeClock {
public:
    virtual ~UptimeClock() = default;
    virtual double now() const = 0;

    static UptimeClock& system();
};

}  // namespace platform::concurrency
