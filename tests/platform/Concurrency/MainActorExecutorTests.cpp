/*
 * Drives an executor whose queue runs when the test's main thread asks for it, and a manual time
 * source that is clock and sleeper in one. Worker threads hand jobs to the main thread and block
 * for the result, so the main thread has to keep driving the queue meanwhile.
 */
#include "platform/Concurrency/ManualExecutor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "platform/Concurrency/CancellationError.hpp"
#include "platform/Concurrency/ManualTime.hpp"
#include "platform/Concurrency/Task.hpp"

namespace platform::concurrency {
namespace {

TEST(ManualExecutor, RunsPostedJobsInOrderOnlyWhenDriven) {
    ManualExecutor executor;
    std::vector<int> order;
    executor.post([&] {
        order.push_back(1);
        executor.post([&] { order.push_back(3); });
    });
    executor.post([&] { order.push_back(2); });
    EXPECT_TRUE(order.empty());
    // The job posted from within job 1 lands behind job 2 and still runs in this call, so the
    // count is 3.
    EXPECT_EQ(executor.runPending(), 3);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(ManualExecutor, RunHopsToTheMainThreadAndCarriesResultsAndErrors) {
    ManualExecutor executor;
    EXPECT_EQ(executor.run([] { return 1; }), 1) << "inline on the main thread";
    const auto mainThread = std::this_thread::get_id();
    const auto task = Task<int>::detached([&](std::stop_token) {
        EXPECT_FALSE(executor.isMainThread());
        // Blocks this worker until the main thread runs the job and hands back its value.
        const int value = executor.run([&] {
            EXPECT_EQ(std::this_thread::get_id(), mainThread);
            return 2;
        });
        try {
            executor.run([]() -> int { throw std::runtime_error("main"); });
        } catch (const std::runtime_error&) {
            // Reached only if the exception crossed back to this thread, giving 2 + 40 = 42;
            // otherwise the result is 0.
            return value + 40;
        }
        return 0;
    });
    // Waiting on value() first would deadlock, with the main thread blocked on a task that needs
    // it to run its jobs.
    ASSERT_TRUE(executor.runUntil([&] { return task.isFinished(); }));
    EXPECT_EQ(task.value(), 42);
}

TEST(ManualTime, SleepsMoveTheClockAndAreRecorded) {
    ManualTime time(5);
    UptimeClock& clock = time;
    Sleeper& sleeper = time;
    // Returns without waiting and moves the clock: 5 + 0.05, then + 1, is 6.05.
    sleeper.sleep(std::chrono::milliseconds(50), {});
    time.advance(1);
    EXPECT_DOUBLE_EQ(clock.now(), 6.05);
    std::stop_source stop;
    stop.request_stop();
    // A stopped sleep throws and is not recorded, so the list below holds just the first one.
    EXPECT_THROW(sleeper.sleep(std::chrono::seconds(1), stop.get_token()), CancellationError);
    EXPECT_EQ(time.sleeps(), std::vector<double>{0.05});
    const double before = UptimeClock::system().now();
    EXPECT_GE(UptimeClock::system().now(), before);
}

}  // namespace
}  // namespace platform::concurrency
