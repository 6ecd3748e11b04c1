#include "platform/Concurrency/EngineSerializer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace platform::concurrency {
namespace {

TEST(EngineSerializer, RunsOperationsOneAtATimeAndReturnsTheirResults) {
    EngineSerializer serializer;
    std::promise<void> entered, release;
    std::atomic<bool> secondRan = false;
    std::jthread first([&] {
        serializer.run([&] {
            entered.set_value();
            release.get_future().wait();
        });
    });
    entered.get_future().wait();
    std::jthread second([&] { serializer.run([&] { secondRan = true; }); });
    // The second operation cannot start while the first holds the lock; nothing else can be
    // observed without waiting, so the first is released only after checking.
    EXPECT_FALSE(secondRan);
    release.set_value();
    second.join();
    EXPECT_TRUE(secondRan);
    EXPECT_EQ(serializer.run([] { return 42; }), 42);
}

TEST(EngineSerializer, AnOperationCalledFromItsOwnCallbackGetsAnErrorAndTheLockStaysUsable) {
    EngineSerializer engine, other;
    bool innerOfOtherRan = false;
    {
        EXPECT_THROW(engine.run([&] {
                         EXPECT_TRUE(engine.isRunningOnCurrentThread());
                         other.run([&] { innerOfOtherRan = true; });
                         engine.run([] {});
                     }),
                     ReentrantOperationError);
    }
    EXPECT_TRUE(innerOfOtherRan);
    EXPECT_FALSE(engine.isRunningOnCurrentThread());
    // A failed operation releases the lock: another thread gets it.
    std::async(std::launch::async, [&] { engine.run([] {}); }).get();
    try {
        engine.run([&] { engine.run([] {}); });
    } catch (const ReentrantOperationError& error) {
        EXPECT_STREQ(error.what(), "An engine operation was called from within one of the same engine's callbacks");
    }
}

}  // namespace
}  // namespace platform::concurrency
