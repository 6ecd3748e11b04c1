/*
 * Drives a stream whose producer side yields values and finishes, and whose consumer side takes
 * them with a blocking next. The tests pin what ends a stream: a finish, an error, a stopped
 * consumer, or the loss of the last handle on either side. They also pin what happens afterwards:
 * next gives nullopt, yield returns false, and the termination handler has run once.
 */
#include "platform/Concurrency/AsyncStream.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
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
    // next blocks until a value or the end arrives, so no other synchronisation with the producer
    // is needed.
    for (int i = 0; i < 100; ++i) EXPECT_EQ(stream.next(), std::to_string(i));
    EXPECT_EQ(stream.next(), std::nullopt);
    EXPECT_FALSE(continuation.yield("late"));
    EXPECT_TRUE(continuation.isFinished());
}

TEST(AsyncStream, AFailedStreamGivesItsValuesThenTheErrorOnceAndADroppedProducerEndsIt) {
    auto [stream, continuation] = AsyncStream<int>::makeStream();
    continuation.yield(1);
    // The error queues behind the buffered 1. It is thrown once, and after that the stream looks
    // like one that ended normally.
    continuation.finish(std::make_exception_ptr(std::runtime_error("broken")));
    EXPECT_EQ(stream.next(), 1);
    EXPECT_THROW(stream.next(), std::runtime_error);
    EXPECT_EQ(stream.next(), std::nullopt);

    // Moving the continuation into the inner block destroys it there without a finish. Were that
    // not an end, the next call below would block forever.
    auto [other, producer] = AsyncStream<int>::makeStream();
    { const auto dropped = std::move(producer); }
    EXPECT_EQ(other.next(), std::nullopt);
}

TEST(AsyncStream, TheTerminationHandlerRunsOnceWhenTheStreamEndsForAnyReason) {
    enum class End { finished, failed, consumerStopped, consumersGone };
    for (const auto end : {End::finished, End::failed, End::consumerStopped, End::consumersGone}) {
        SCOPED_TRACE(static_cast<int>(end));
        auto made = AsyncStream<int>::makeStream();
        // Moving the stream into an optional leaves one counted consumer handle, which the last
        // case can destroy in the middle of the test.
        std::optional<AsyncStream<int>> stream(std::move(made.first));
        auto& continuation = made.second;
        std::atomic<int> calls = 0;
        std::mutex lock;
        continuation.onTermination([&] {
            const std::lock_guard held(lock);  // not called under the stream's own lock: yields from here work
            continuation.yield(0);
            ++calls;
        });
        // This value stays in the buffer, so the handler is seen to run at the end itself, not
        // once the buffer is drained.
        continuation.yield(1);
        std::stop_source stop;
        switch (end) {
            case End::finished: continuation.finish(); break;
            case End::failed: continuation.finish(std::make_exception_ptr(std::runtime_error("broken"))); break;
            case End::consumerStopped:
                stop.request_stop();
                EXPECT_EQ(stream->next(stop.get_token()), std::nullopt);  // buffered values are not given
                break;
            case End::consumersGone: {
                // The copy dies at the closing brace of this case, and that is when the handler
                // runs.
                const auto copy = *stream;
                stream.reset();
                EXPECT_EQ(calls, 0);  // a copy is still there
                break;
            }
        }
        EXPECT_EQ(calls, 1);
        // A second finish has no effect, so the count has to stay at 1.
        continuation.finish();
        EXPECT_FALSE(continuation.yield(2));
        EXPECT_EQ(calls, 1);
        std::atomic<int> late = 0;
        continuation.onTermination([&] { ++late; });
        EXPECT_EQ(late, 1);  // set after the end: runs at once
    }
}

TEST(AsyncStream, AStoppedConsumerWakesAndEndsTheStream) {
    auto made = AsyncStream<int>::makeStream();
    const auto& stream = made.first;
    const auto& continuation = made.second;
    std::atomic<bool> terminated = false;
    continuation.onTermination([&] { terminated = true; });
    std::stop_source stop;
    // Starts with a value, so a nullopt afterwards proves that the consumer stored its result.
    std::optional<int> got = 5;
    std::jthread consumer([&, s = stream] { got = s.next(stop.get_token()); });
    // The stop may land before the consumer reaches next or while it waits there; both must give
    // the same result. The join comes before got is read, since got is not atomic.
    stop.request_stop();
    consumer.join();
    EXPECT_EQ(got, std::nullopt);
    EXPECT_TRUE(terminated);
    EXPECT_FALSE(continuation.yield(1));
    EXPECT_EQ(stream.next(), std::nullopt);
}

}  // namespace
}  // namespace platform::concurrency
