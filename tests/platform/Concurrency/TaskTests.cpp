/*
 * Checks detached tasks: value waits and then returns the result or rethrows the error, cancel
 * merely raises a stop request that the body has to look at, and dropping the handle neither stops
 * nor cancels the work.
 */
#include "platform/Concurrency/Task.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "platform/Concurrency/CancellationError.hpp"
#include "platform/Concurrency/OneShotContinuation.hpp"

namespace platform::concurrency {
namespace {

TEST(Task, ReturnsTheValueOrRethrowsTheError) {
    const auto answer = Task<int>::detached([](std::stop_token) { return 42; });
    EXPECT_EQ(answer.value(), 42);
    EXPECT_TRUE(answer.isFinished());
    const auto failing = Task<std::string>::detached([](std::stop_token) -> std::string { throw std::logic_error("x"); });
    EXPECT_THROW(failing.value(), std::logic_error);
    std::atomic<bool> ran{false};
    Task<void>::detached([&](std::stop_token) { ran = true; }).value();
    EXPECT_TRUE(ran);
}

TEST(Task, CancellationIsCooperative) {
    OneShotContinuation<> started;
    const auto task = Task<int>::detached([&](std::stop_token stop) {
        started.resume();
        int rounds = 0;
        while (!stop.stop_requested()) ++rounds;
        checkCancellation(stop);
        return rounds;
    });
    // Waits until the body runs, so the cancel below reaches a task that is already in its loop.
    started.wait();
    EXPECT_FALSE(task.isCancelled());
    const auto copy = task;
    // Copies of a handle refer to the same task, so cancelling one shows in the other.
    copy.cancel();
    EXPECT_TRUE(task.isCancelled());
    EXPECT_THROW(task.value(), CancellationError);
}

TEST(Task, AHandleDroppedEarlyLeavesTheWorkRunning) {
    OneShotContinuation<> release;
    OneShotContinuation<int> finished;
    // The continuations are captured by value and their copies share state, so the resume below
    // reaches the task. The handle is gone once this statement ends, and a drop that cancelled
    // would show as -1.
    Task<void>::detached([=](std::stop_token stop) {
        release.wait();
        finished.resume(stop.stop_requested() ? -1 : 1);
    });
    release.resume();
    EXPECT_EQ(finished.wait(), 1);
}

}  // namespace
}  // namespace platform::concurrency
