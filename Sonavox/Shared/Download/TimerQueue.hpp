#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace sonavox {

// One thread that fires repeating timers, one handler at a time.
class TimerQueue {
public:
    class Timer : public std::enable_shared_from_this<Timer> {
    public:
        // Fires first after `interval`, then every `interval`. No effect once cancelled.
        void start(std::chrono::nanoseconds interval);
        // The handler is not called again, except for a call already under way.
        void cancel();

    private:
        friend class TimerQueue;
        Timer(TimerQueue& queue, std::function<void()> handler) : queue_(queue), handler_(std::move(handler)) {}

        TimerQueue& queue_;
        const std::function<void()> handler_;
        // Guarded by the queue's mutex.
        bool cancelled_ = false;
        std::chrono::nanoseconds interval_{0};
    };

    TimerQueue();

    std::shared_ptr<Timer> makeRepeatingTimer(std::function<void()> handler);

private:
    using Deadline = std::pair<std::chrono::steady_clock::time_point, std::shared_ptr<Timer>>;

    void run(std::stop_token stop);

    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::multiset<Deadline, bool (*)(const Deadline&, const Deadline&)> deadlines_;
    std::jthread thread_;
};

}  // namespace sonavox
