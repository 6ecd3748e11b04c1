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
        wakeUp.wait_for(lock, stop, duration, [] { return false; });
        if (stop.stop_requested()) throw CancellationError();
    }
};

}  // namespace

Sleeper& Sleeper::system() {
    static SystemSleeper sleeper;
    return sleeper;
}

}  // namespace platform::concurrency
