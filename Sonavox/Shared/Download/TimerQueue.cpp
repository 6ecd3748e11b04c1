/*
 * Keeps timers in a set ordered by next deadline and lets one thread sleep until the earliest.
 * start() adds an entry and wakes the thread; run() takes the due entry, puts it back one interval
 * later and calls the handler with the mutex released.
 */
#include "Sonavox/Shared/Download/TimerQueue.hpp"

namespace sonavox {
namespace {

bool earlier(const std::pair<std::chrono::steady_clock::time_point, std::shared_ptr<TimerQueue::Timer>>& a,
             const std::pair<std::chrono::steady_clock::time_point, std::shared_ptr<TimerQueue::Timer>>& b) {
    return a.first < b.first;
}

}  // namespace

TimerQueue::TimerQueue() : deadlines_(&earlier), thread_([this](std::stop_token stop) { run(stop); }) {}

std::shared_ptr<TimerQueue::Timer> TimerQueue::makeRepeatingTimer(std::function<void()> handler) {
    return std::shared_ptr<Timer>(new Timer(*this, std::move(handler)));
}

void TimerQueue::Timer::start(std::chrono::nanoseconds interval) {
    {
        std::lock_guard lock(queue_.mutex_);
        if (cancelled_ || interval_.count() > 0) return;
        interval_ = interval;
        queue_.deadlines_.emplace(std::chrono::steady_clock::now() + interval, shared_from_this());
    }
    queue_.changed_.notify_all();
}

void TimerQueue::Timer::cancel() {
    std::lock_guard lock(queue_.mutex_);
    // The timer's entry stays in the set and is dropped when it next comes due.
    cancelled_ = true;
}

void TimerQueue::run(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        if (deadlines_.empty()) {
            changed_.wait(lock, stop, [&] { return !deadlines_.empty(); });
            continue;
        }
        const auto next = deadlines_.begin()->first;
        // True when a newly started timer is due sooner, so the wait begins again for that one.
        if (changed_.wait_until(lock, stop, next, [&] { return deadlines_.begin()->first < next; })) continue;
        if (stop.stop_requested()) return;
        auto [deadline, timer] = *deadlines_.begin();
        deadlines_.erase(deadlines_.begin());
        if (timer->cancelled_) continue;
        // Counted from the old deadline, not from now, so a late handler does not shift the
        // schedule: steps of 10 s stay at 10, 20, 30.
        deadlines_.emplace(deadline + timer->interval_, timer);
        // Unlocked so that a handler can start or cancel timers without deadlocking.
        lock.unlock();
        timer->handler_();
        lock.lock();
    }
}

}  // namespace sonavox
