#pragma once

#include <chrono>
#include <stop_token>

namespace platform::concurrency {

// Waits between attempts and polls; tests put in one that returns at once and records the waits.
class Sleeper {
public:
    virtual ~Sleeper() = default;
    // Throws `CancellationError` when a stop is requested before or during the wait.
    virtual void sleep(std::chrono::nanoseconds duration, std::stop_token stop) = 0;

    // Waits on the steady clock.
    static Sleeper& system();
};

}  // namespace platform::concurrency
