#include "Sonavox/Shared/ProgressEmitter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <stdexcept>
#include <vector>

namespace sonavox {
namespace {

// Reads the stream on its own thread until it ends; the error text, if it failed.
struct Consumed {
    std::vector<double> values;
    std::string error;
};

std::future<Consumed> consumeOnAnotherThread(ProgressStream stream) {
    return std::async(std::launch::async, [stream] {
        Consumed consumed;
        try {
            while (auto value = stream.next()) consumed.values.push_back(*value);
        } catch (const std::exception& error) {
            consumed.error = error.what();
        }
        return consumed;
    });
}

TEST(ProgressEmitter, SessionDeliversStartClampedReportsAndEnd) {
    ProgressEmitter emitter;
    emitter.report(0.3);  // before any session: dropped
    const auto stream = emitter.ensureSession();
    EXPECT_EQ(emitter.ensureSession(), stream);  // same stream, no second 0.0
    auto consumer = consumeOnAnotherThread(stream);

    for (double progress : {0.25, 1.7, -0.2, std::nan(""), 0.5}) emitter.report(progress);
    emitter.finishSession();
    emitter.finishSession();   // nothing to finish
    emitter.report(0.9);       // session over: dropped

    const auto consumed = consumer.get();
    EXPECT_EQ(consumed.values, (std::vector<double>{0.0, 0.25, 1.0, 0.0, 0.0, 0.5, 1.0}));
    EXPECT_EQ(consumed.error, "");
    EXPECT_EQ(stream.next(), std::nullopt);
}

TEST(ProgressEmitter, FailedSessionEndsWithItsErrorAndANewSessionStartsOver) {
    ProgressEmitter emitter;
    const auto failed = emitter.ensureSession();
    auto consumer = consumeOnAnotherThread(failed);
    emitter.report(0.4);
    // Made in a statement of its own: a temporary error would share its message with the thrown
    // copy through libstdc++'s reference count, which the thread sanitizer cannot see, and its
    // destruction after the consumer had read the message would show as a race.
    const auto error = std::make_exception_ptr(std::runtime_error("decoder failed"));
    emitter.failSession(error);

    const auto consumed = consumer.get();
    EXPECT_EQ(consumed.values, (std::vector<double>{0.0, 0.4}));
    EXPECT_EQ(consumed.error, "decoder failed");
    EXPECT_EQ(failed.next(), std::nullopt);  // the error is thrown once

    const auto next = emitter.ensureSession();
    EXPECT_FALSE(next == failed);
    emitter.finishSession();
    EXPECT_EQ(consumeOnAnotherThread(next).get().values, (std::vector<double>{0.0, 1.0}));
}

TEST(ProgressEmitter, FailOutsideASessionOnlyClearsState) {
    ProgressEmitter emitter;
    emitter.failSession(std::make_exception_ptr(std::runtime_error("ignored")));
    const auto stream = emitter.ensureSession();
    emitter.finishSession();
    EXPECT_EQ(consumeOnAnotherThread(stream).get().values, (std::vector<double>{0.0, 1.0}));
}

TEST(ProgressEmitter, DestroyingTheEmitterEndsAWaitingConsumer) {
    auto emitter = std::make_unique<ProgressEmitter>();
    auto consumer = consumeOnAnotherThread(emitter->ensureSession());
    emitter->report(0.5);
    emitter.reset();
    const auto consumed = consumer.get();
    EXPECT_EQ(consumed.values, (std::vector<double>{0.0, 0.5}));
    EXPECT_EQ(consumed.error, "");
}

TEST(ProgressEmitter, ReportsFromSeveralThreadsAllArrive) {
    ProgressEmitter emitter;
    auto consumer = consumeOnAnotherThread(emitter.ensureSession());
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; ++t) {
        producers.emplace_back([&] {
            for (int i = 0; i < 250; ++i) emitter.report(0.5);
        });
    }
    for (auto& producer : producers) producer.join();
    emitter.finishSession();
    const auto values = consumer.get().values;
    ASSERT_EQ(values.size(), 1002u);
    EXPECT_EQ(values.front(), 0.0);
    EXPECT_EQ(values.back(), 1.0);
}

}  // namespace
}  // namespace sonavox
