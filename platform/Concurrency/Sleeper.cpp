#include "platform/Concurrency/Sleeper.hpp"

#include <condition_variable>
#include <mutex>

#include "platform/Concurrency/CancellationError.hpp"

namespace platform::concurrency {
namespace {

class SystemSleeper : public Sleeper {
public:
    void sleep(std::chrono::nanoseconds duration, std::stop_token stop) override {
        std::mutex mutex;
        std::condition_variable_any wakeUp;
        std::unique_lock lock(mutex);
        // A wait longer than the clock can count waits until the clock's end instead of overflowing.
        const auto now = std::chrono::steady_clock::now();
        const auto left = std::chrono::steady_clock::time_point::max() - now;
        wakeUp.wait_until(lock, stop, duration < left ? now + duration : std::chrono::steady_clock::time_point::max(),
                          [] { return false; });
        if (stop.stop_requested()) throw CancellationError();
    }
};

}  // namespace

Sleeper& Sleeper::system() {
    static SystemSleeper sleeper;
    return sleeper;
}

}  // namespace platform::concurrency
