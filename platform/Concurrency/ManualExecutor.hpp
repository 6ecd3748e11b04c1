#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/Concurrency/MainActorExecutor.hpp"

namespace platform::concurrency {

// A main thread driven by hand: jobs wait in a queue until the thread that created the executor
// runs them. Jobs posted while running are run in the same pass.
class ManualExecutor : public MainActorExecutor {
public:
    ManualExecutor();

    void post(std::function<void()> job) override;
    bool isMainThread() const override;

    // Runs queued jobs until the queue is empty; returns how many ran.
    int runPending();
    // Runs jobs as they arrive until `done` holds after a pass or `timeout` passes on the steady
    // clock; returns whether `done` held. For tests that wait on background work hopping to the
    // main thread.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    std::thread::id mainThread_;
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> jobs_;
};

}  // namespace platform::concurrency
