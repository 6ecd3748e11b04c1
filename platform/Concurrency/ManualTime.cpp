/*
 * Simulates time with one number of seconds that `sleep` and `advance` both move, under a mutex
 * shared with the list of waits.
 */
#include "platform/Concurrency/ManualTime.hpp"

#include "platform/Concurrency/CancellationError.hpp"

namespace platform::concurrency {

double ManualTime::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

void ManualTime::sleep(std::chrono::nanoseconds duration, std::stop_token stop) {
    // Comes first so that a cancelled wait leaves no record either.
    checkCancellation(stop);
    const double seconds = std::chrono::duration<double>(duration).count();
    std::lock_guard lock(mutex_);
    // Sleeping 250 ms at 1000 records 0.25 and leaves the clock at 1000.25.
    sleeps_.push_back(seconds);
    now_ += seconds;
}

void ManualTime::advance(double seconds) {
    std::lock_guard lock(mutex_);
    now_ += seconds;
}

std::vector<double> ManualTime::sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
}

}  // namespace platform::concurrency
