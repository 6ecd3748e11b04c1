/*
 * Keeps a settable date behind a mutex, which reads and moves both take.
 */
#include "platform/Concurrency/ManualDateClock.hpp"

namespace platform::concurrency {

DateClock::Date ManualDateClock::now() const {
    const std::lock_guard lock(mutex_);
    return now_;
}

void ManualDateClock::set(Date date) {
    const std::lock_guard lock(mutex_);
    now_ = date;
}

void ManualDateClock::advance(double seconds) {
    const std::lock_guard lock(mutex_);
    // The cast drops any fraction below one clock tick; 1.5 moves the date by 1500 ms, and a
    // negative value moves it back.
    now_ += std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace platform::concurrency
