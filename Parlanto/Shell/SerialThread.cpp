/*
 * Hands jobs from callers to one worker through a deque guarded by a mutex, and wakes the worker
 * with a condition variable.
 */
#include "Parlanto/Shell/SerialThread.hpp"

#include <utility>

namespace parlanto::app {

SerialThread::SerialThread() : thread_([this] { work(); }) {}

SerialThread::~SerialThread() {
    {
        const std::lock_guard lock(mutex_);
        ending_ = true;
    }
    queued_.notify_one();
    thread_.join();
}

void SerialThread::run(std::function<void()> job) {
    {
        const std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    queued_.notify_one();
}

void SerialThread::work() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            queued_.wait(lock, [this] { return ending_ || !jobs_.empty(); });
            // Empty means ending here: while jobs remain the loop keeps taking them, so the queue
            // drains first.
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Runs without the lock, so a job may queue another.
        job();
    }
}

}  // namespace parlanto::app
