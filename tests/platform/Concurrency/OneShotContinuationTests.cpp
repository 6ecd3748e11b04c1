/*
 * Checks a continuation that settles once, with a value, an error or a cancellation, and repeats
 * that outcome to later waits. It also checks a cancellation handler whose action runs at most
 * once, whether a stop request or an explicit fire sets it off. Both are raced over many rounds,
 * since the order in which the threads arrive differs from run to run.
 */
#include "platform/Concurrency/OneShotContinuation.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/Concurrency/CancellationHandler.hpp"

namespace platform::concurrency {
namespace {

TEST(OneShotContinuation, ResumesOnceAndLaterWaitsReturnAtOnce) {
    OneShotContinuation<int> continuation;
    // resume reports whether this call settled the continuation, so a later value or error is
    // refused and the 7 stays.
    EXPECT_TRUE(continuation.resume(7));
    EXPECT_FALSE(continuation.resume(8));
    EXPECT_FALSE(continuation.resume(std::make_exception_ptr(std::runtime_error("late"))));
    EXPECT_EQ(continuation.wait(), 7);
    EXPECT_EQ(continuation.wait(), 7);

    OneShotContinuation<> released;
    released.resume();
    std::stop_source stopped;
    stopped.request_stop();
    // A result that is already there wins over a stop that was already requested.
    EXPECT_NO_THROW(released.wait(stopped.get_token()));
}

TEST(OneShotContinuation, AStopBeforeOrDuringTheWaitResumesWithCancellation) {
    OneShotContinuation<int> early;
    std::stop_source before;
    before.request_stop();
    EXPECT_THROW(early.wait(before.get_token()), CancellationError);
    // The cancelled wait has settled the continuation, so a value that comes later is refused.
    EXPECT_FALSE(early.resume(1));

    OneShotContinuation<int> waiting;
    std::stop_source during;
    // The stop may come before or during the wait, and both must throw.
    std::jthread canceller([&] { during.request_stop(); });
    EXPECT_THROW(waiting.wait(during.get_token()), CancellationError);
}

TEST(OneShotContinuation, ReleaseRacingWithCancelWakesTheWaiterExactlyOnce) {
    for (int round = 0; round < 200; ++round) {
        OneShotContinuation<int> continuation;
        std::stop_source stop;
        // Counts the resume calls that returned true; at most one may.
        std::atomic<int> wins{0};
        std::atomic<bool> go{false};
        std::jthread releaser([&] {
            while (!go) std::this_thread::yield();
            if (continuation.resume(round)) ++wins;
        });
        std::jthread canceller([&] {
            while (!go) std::this_thread::yield();
            stop.request_stop();
        });
        std::jthread secondReleaser([&] {
            while (!go) std::this_thread::yield();
            if (continuation.resume(-1)) ++wins;
        });
        // The three threads spin on this flag so that they start close together and really
        // compete.
        go = true;
        int outcome = 0;
        try {
            outcome = continuation.wait(stop.get_token());
        } catch (const CancellationError&) {
            // -2 marks cancellation, distinct from the releasers' values, which are the round
            // number (0 or more) and -1.
            outcome = -2;
        }
        // The waiter can wake before the winning thread has counted its win, so wins is read after
        // the joins.
        releaser.join();
        canceller.join();
        secondReleaser.join();
        EXPECT_TRUE(outcome == round || outcome == -1 || outcome == -2) << outcome;
        EXPECT_LE(wins.load(), 1);
        // Either one resume won or the cancellation did, never both and never neither.
        EXPECT_EQ(wins.load() == 1, outcome != -2);
        if (outcome == -2) {
            EXPECT_THROW(continuation.wait(), CancellationError);
        } else {
            EXPECT_EQ(continuation.wait(), outcome);
        }
    }
}

TEST(CancellationHandler, FiresExactlyOnceWhateverAsksForIt) {
    std::stop_source already;
    already.request_stop();
    int immediate = 0;
    // With the stop already requested, the action runs before the operation starts, so the
    // operation already sees 1.
    withTaskCancellationHandler(already.get_token(), [&] { EXPECT_EQ(immediate, 1); return 0; }, [&] { ++immediate; });
    EXPECT_EQ(immediate, 1);

    int afterwards = 0;
    std::stop_source later;
    EXPECT_EQ(withTaskCancellationHandler(later.get_token(), [] { return 5; }, [&] { ++afterwards; }), 5);
    later.request_stop();
    EXPECT_EQ(afterwards, 0) << "no reaction once the operation returned";

    for (int round = 0; round < 300; ++round) {
        std::atomic<int> fired{0};
        std::stop_source stop;
        // Three calls compete for one action: the stop callback, the fire below and the fire on
        // the other thread. The handler is declared before that thread, so it outlives it.
        CancellationHandler handler(stop.get_token(), [&] { ++fired; });
        std::jthread explicitCancel([&] { handler.fire(); });
        stop.request_stop();
        handler.fire();
        explicitCancel.join();
        // Both threads' calls have returned by now, so whichever ran the action has finished it.
        EXPECT_EQ(fired.load(), 1);
        EXPECT_TRUE(handler.hasFired());
    }
}

}  // namespace
}  // namespace platform::concurrency
