#pragma once

#include <chrono>

namespace platform::concurrency {

// Wall-clock dates, as records stamp them (created, updated, last seen). Tests put in a clock they
// move by hand (`ManualDateClock`).
class DateClock {
public:
    using Date = std::chrono::system_clock::time_point;

    virtual ~DateClock() = default;
    virtual Date now() const = 0;

    static const DateClock& system();
};

}  // namespace platform::concurrency
