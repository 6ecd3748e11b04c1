/*
 * Keeps posted jobs, background work and timers in three separate stores and runs them on the
 * caller's thread when asked. A job leaves its store before it is called, so it may post, queue or
 * schedule more while it runs.
 */
#include "tests/Parlanto/AppModel/ManualMainLoop.hpp"

namespace parlanto::app {

struct ManualMainLoop::Timer : MainTimer {
    double interval = 0;
    bool repeats = false;
    bool valid = true;
    std::function<void()> job;

    void invalidate() override { valid = false; }
};

void ManualMainLoop::post(std::function<void()> job) {
    std::lock_guard guard(jobsLock_);
    jobs_.push_back(std::move(job));
}

std::deque<std::function<void()>> ManualMainLoop::takePosted() {
    std::lock_guard guard(jobsLock_);
    return std::exchange(jobs_, {});
}

std::shared_ptr<MainTimer> ManualMainLoop::schedule(double seconds, bool repeats, std::function<void()> job) {
    auto timer = std::make_shared<Timer>();
    timer->interval = seconds;
    timer->repeats = repeats;
    timer->job = std::move(job);
    // The map holds only a weak pointer: a timer whose returned pointer is dropped is skipped when
    // it comes due.
    timers_.emplace(now_ + seconds, timer);
    return timer;
}

void ManualMainLoop::runInBackground(std::function<void()> job) { background_.push_back(std::move(job)); }

int ManualMainLoop::runPending() {
    int count = 0;
    while (true) {
        std::function<void()> job;
        {
            // The lock ends before the job is called, because a job that posts takes the same
            // non-recursive mutex.
            std::lock_guard guard(jobsLock_);
            if (jobs_.empty()) break;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
        ++count;
    }
    return count;
}

int ManualMainLoop::runBackground(bool thenPosted) {
    int count = 0;
    // The size is taken once, so work queued by these jobs waits for the next call.
    for (auto waiting = background_.size(); waiting > 0 && !background_.empty(); --waiting) {
        auto job = std::move(background_.front());
        background_.pop_front();
        job();
        if (thenPosted) runPending();
        ++count;
    }
    return count;
}

void ManualMainLoop::settle() {
    while (runPending() + runBackground() > 0) {
    }
}

void ManualMainLoop::advance(double seconds, bool settleAfterEachTimer) {
    const double end = now_ + seconds;
    // The margin absorbs rounding: three steps of 0.1 add up to slightly more than 0.3.
    while (!timers_.empty() && timers_.begin()->first <= end + 1e-9) {
        auto [due, weak] = *timers_.begin();
        timers_.erase(timers_.begin());
        auto timer = weak.lock();
        if (!timer || !timer->valid) continue;
        now_ = std::max(now_.load(), due);
        // Queued again before the job runs, counted from the due time: interval 0.5 and
        // `advance(2)` fire at 0.5, 1, 1.5 and 2.
        if (timer->repeats) timers_.emplace(due + timer->interval, timer);
        timer->job();
        if (settleAfterEachTimer) settle();
    }
    now_ = end;
}

std::size_t ManualMainLoop::activeTimers() const {
    std::size_t count = 0;
    for (const auto& [due, weak] : timers_) {
        if (auto timer = weak.lock(); timer && timer->valid) ++count;
    }
    return count;
}

}  // namespace parlanto::app
