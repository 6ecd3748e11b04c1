/*
 * Raises real signals in the test process and checks that they reach the callback through the
 * event loop, several pending ones as a single call, and that the default handling returns once
 * the object is destroyed.
 */
#include <csignal>

#include <gtest/gtest.h>

#include "Parlanto/Shell/TerminationSignals.hpp"
#include "tests/Parlanto/Shell/OffscreenApplication.hpp"

namespace parlanto::app {
namespace {

TEST(TerminationSignals, ASignalQuitsOnTheMainThreadOnce) {
    offscreenApplication();
    int quits = 0;
    {
        TerminationSignals termination([&] { ++quits; });
        std::raise(SIGTERM);
        std::raise(SIGINT);
        ASSERT_TRUE(processEventsUntil([&] { return quits > 0; }));
        // Gives a second call the chance to arrive before the count is checked.
        QCoreApplication::processEvents();
        EXPECT_EQ(quits, 1) << "signals arriving together ask once";
        std::raise(SIGHUP);
        ASSERT_TRUE(processEventsUntil([&] { return quits > 1; }));
    }
    // The previous disposition is back.
    struct sigaction current {};
    sigaction(SIGTERM, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_DFL);
}

}  // namespace
}  // namespace parlanto::app
