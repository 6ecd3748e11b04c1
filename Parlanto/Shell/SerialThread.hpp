#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace parlanto::app {

// A thread of its own for work that must not wait behind other background work: its jobs run one at
// a time, in the order they came. Going, it runs the jobs still queued, then ends.
class SerialThread {
public:
    SerialThread();
    ~SerialThread();
    SerialThread(const SerialThread&) = delete;
    SerialThread& operator=(const SerialThread&) = delete;

    void run(std::function<void()> job);

private:
    void work();

    std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<std::function<void()>> jobs_;
    bool ending_ = false;
    // Last: it starts once the rest is there.
    std::thread thread_;
};

}  // namespace parlanto::app
