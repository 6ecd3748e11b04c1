/*
 * Exercises background work, posting and timers against a real Qt event loop. The callbacks
 * capture the test's locals by reference, so each test waits for them, by processing events or
 * through waitForBackground().
 */
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "Parlanto/Shell/QtMainLoop.hpp"
#include "platform/Concurrency/HandOff.hpp"
#include "tests/Parlanto/Shell/OffscreenApplication.hpp"

namespace parlanto::app {
namespace {

TEST(QtMainLoop, BackgroundWorkHopsBackToTheMainThread) {
    offscreenApplication();
    QtMainLoop loop;
    std::thread::id worker;
    bool backOnMain = false;
    loop.runInBackground([&] {
        worker = std::this_thread::get_id();
        loop.post([&] { backOnMain = loop.isMainThread(); });
    });
    ASSERT_TRUE(processEventsUntil([&] { return backOnMain; }));
    EXPECT_NE(worker, std::this_thread::get_id());
}

TEST(QtMainLoop, ATimerMayBeDroppedFromItsOwnCallback) {
    offscreenApplication();
    QtMainLoop loop;
    std::shared_ptr<MainTimer> timer;
    int fired = 0;
    timer = loop.schedule(0.01, true, [&] {
        ++fired;
        // Releases the test's only reference while the timer's callback is still running.
        timer.reset();
    });
    ASSERT_TRUE(processEventsUntil([&] { return fired > 0; }));
    // Waits ten times the first timer's interval, so a timer that was still repeating would have
    // raised the count above 1.
    bool done = false;
    auto end = loop.schedule(0.1, false, [&] { done = true; });
    ASSERT_TRUE(processEventsUntil([&] { return done; }));
    EXPECT_EQ(fired, 1) << "a dropped timer fires no more";
}

// The clipboard's owner answers on the main thread: work that waits for it there must not wait
// for good on a main thread that waits for the work.
TEST(QtMainLoop, WaitingForBackgroundWorkServesWorkThatWaitsOnTheMainThread) {
    offscreenApplication();
    QtMainLoop loop;
    std::atomic<bool> served{false};
    loop.runInBackground([&] {
        // Holds the worker until the main thread has run the functor, so waitForBackground() can
        // return only if it processes events while it waits.
        QMetaObject::invokeMethod(QCoreApplication::instance(),
                                  platform::concurrency::HandedOff([&] { served = true; }),
                                  Qt::BlockingQueuedConnection);
    });
    loop.waitForBackground();
    EXPECT_TRUE(served);
}

}  // namespace
}  // namespace parlanto::app
