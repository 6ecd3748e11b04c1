/*
 * Queues jobs from any thread under a mutex and runs them in posting order on the thread that
 * calls `runPending`. `runUntil` alternates such passes with short waits, which a post cuts short.
 */
#include "platform/Concurrency/ManualExecutor.hpp"

namespace platform::concurrency {

ManualExecutor::ManualExecutor() : mainThread_(std::this_thread::get_id()) {}

void ManualExecutor::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    posted_.notify_all();
}

bool ManualExecutor::isMainThread() const { return std::this_thread::get_id() == mainThread_; }

int ManualExecutor::runPending() {
    int count = 0;
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(mutex_);
            if (jobs_.empty()) return count;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Runs with the mutex released, so the job can itself call `post`; the loop then picks up
        // the new job.
        job();
        ++count;
    }
}

bool ManualExecutor::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        runPending();
        if (done()) return true;
        std::unique_lock lock(mutex_);
        // Background work may finish without posting: look again at least every few milliseconds.
        posted_.wait_for(lock, std::chrono::milliseconds(5), [this] { return !jobs_.empty(); });
        // The deadline is tested only after a pass and a wait, so even a zero timeout runs the
        // queued jobs once.
        if (std::chrono::steady_clock::now() >= deadline) return done();
    }
}

}  // namespace platform::concurrency
