/*
 * Checks that checkCancellation throws after a stop request, and not before one or for an empty
 * token, which can't be stopped.
 */
#include "platform/Concurrency/CancellationError.hpp"

#include <gtest/gtest.h>

namespace platform::concurrency {
namespace {

TEST(CancellationError, IsThrownOnlyOnceAStopIsRequested) {
    std::stop_source source;
    EXPECT_NO_THROW(checkCancellation(source.get_token()));
    EXPECT_NO_THROW(checkCancellation(std::stop_token()));
    source.request_stop();
    EXPECT_THROW(checkCancellation(source.get_token()), CancellationError);
}

}  // namespace
}  // namespace platform::concurrency
