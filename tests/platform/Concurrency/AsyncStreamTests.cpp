#include "platform/Concurrency/AsyncStream.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

namespace platform::concurrency {
namespace {

TEST(AsyncStream, DeliversInOrderAcrossThreadsThenEnds) {
    auto [stream, continuation] = AsyncStream<std::string>::makeStream();
    std::jthread producer([&continuation] {
        for (int i = 0; i < 100; ++i) continuation.yield(std::to_string(i));
        continuation.finish();
    });
    for (int i = 0; i < 100; ++i) EXPECT_EQ(stream.next(), std::to_string(i));
    EXPECT_EQ(stream.next(), std::nullopt);
    EXPECT_FALSE(continuation.yield("late"));
    EXPECT_TRUE(continuation.isFinished());
}

TEST(AsyncStream, AFailedStreamGivesItsValuesThenTheErrorOnceAndADroppedProducerEndsIt) {
    auto [stream, continuation] = AsyncStream<int>::makeStream();
    continuation.yield(1);
    continuation.finish(std::make_exception_ptr(std::runtime_error("broken")));
    EXPECT_EQ(stream.next(), 1);
    EXPECT_THROW(stream.next(), std::runtime_error);
    EXPECT_EQ(stream.next(), std::nullopt);

    auto [other, producer] = AsyncStream<int>::makeStream();
    { const auto dropped = std::move(producer); }
    EXPECT_EQ(other.next(), std::nullopt);
}

}  // namespace
}  // namespace platform::concurrency
