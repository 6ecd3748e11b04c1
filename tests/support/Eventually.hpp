#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace testsupport {

// Whether `condition` holds within `timeout`, checked every millisecond: a bounded wait for what
// another thread does, so that a fault fails the test instead of hanging it.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace testsupport
