/*
 * Exercises the stream that collects mic and reference samples, runs the model once a call's worth
 * is pending and drops the first 256 output samples as delay. enhance feeds a clip in pieces,
 * flush pads and returns the rest and ends the clip, and reset discards it. The coded model
 * returns mic minus reference, so a lost, repeated or shifted sample changes the result. Later
 * tests cover what survives a failure or cancellation, and the queue in which concurrent
 * operations wait for the stream.
 */
#include "Sonavox/Enhancement/LocalVQE/LocalVqeStream.hpp"

#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <numeric>
#include <thread>

#include "Sonavox/Enhancement/LocalVQE/LocalVqeError.hpp"
#include "platform/Concurrency/CancellationError.hpp"
#include "tests/support/CodedLocalVqe.hpp"
#include "tests/support/Eventually.hpp"

namespace sonavox {
namespace {

using testsupport::CodedLocalVqe;
using platform::concurrency::CancellationError;
using Features = testsupport::FixtureModel::Features;

// Distinct, exactly representable samples: mic i = i mod 1000 + 0.5, ref i = (i mod 7) / 4.
std::vector<float> micSignal(std::size_t count, std::size_t offset = 0) {
    // The offset continues the same signal in a later piece: count 300 at offset 300 gives samples
    // 300 to 599. Halves and quarters of this size are exact in a float, so differences compare
    // exactly; sample 8 is 8.5 - 0.25 = 8.25.
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<float>((i + offset) % 1000) + 0.5F;
    return samples;
}
std::vector<float> refSignal(std::size_t count, std::size_t offset = 0) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<float>((i + offset) % 7) / 4.0F;
    return samples;
}
std::vector<float> difference(std::size_t count, std::size_t offset = 0) {
    const auto mic = micSignal(count, offset);
    const auto ref = refSignal(count, offset);
    std::vector<float> expected(count);
    for (std::size_t i = 0; i < count; ++i) expected[i] = mic[i] - ref[i];
    return expected;
}

// Returns the error so that a test can look at its kind, message and counts. If nothing is thrown,
// the test is marked as failed and a placeholder error lets it go on; other exception types pass
// through.
LocalVqeError failure(const std::function<void()>& body) {
    try {
        body();
    } catch (const LocalVqeError& error) {
        return error;
    }
    ADD_FAILURE() << "no LocalVqeError";
    return LocalVqeError::notInitialized();
}

// Feeds a clip in pieces of the given sizes, then flushes; returns everything that came out.
std::vector<float> feed(LocalVqeStream& stream, const std::vector<std::size_t>& pieces, std::size_t offset = 0) {
    std::vector<float> out;
    std::size_t fed = 0;
    for (const auto size : pieces) {
        // The running total moves both signals along, so the pieces join into one unbroken clip
        // whatever their sizes.
        const auto piece = stream.enhance(micSignal(size, offset + fed), refSignal(size, offset + fed), {});
        out.insert(out.end(), piece.begin(), piece.end());
        fed += size;
    }
    // The flush brings out the samples still held back by the delay or by an incomplete call, so
    // the result is as long as the input.
    const auto rest = stream.flush({});
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

TEST(LocalVqeStream, RefusesModelsWithoutTheInterface) {
    using Fault = CodedLocalVqe::Fault;
    const struct {
        Fault fault;
        const char* message;
    } cases[] = {
        {Fault::noReference, "model lacks 'mic'/'ref' inputs"},
        {Fault::twiceTheSamples, "model consumes 512 samples per call, expected 256"},
        {Fault::stateWithoutOutput, "state 'h' has no matching output"},
        {Fault::noState, "model exposes no in_*/out_* state tensors"},
    };
    for (const auto& [fault, message] : cases) {
        // The interface is checked in the constructor, so a faulty model is refused before any
        // audio is taken.
        const auto error = failure([&] { LocalVqeStream(CodedLocalVqe::faulty(256, fault), 256); });
        EXPECT_EQ(error.kind(), LocalVqeError::Kind::modelLoadingFailed) << message;
        EXPECT_EQ(std::string(error.what()), std::string("Failed to load LocalVQE model: ") + message);
    }
    // message() gives the bare reason, while what() puts "Failed to load LocalVQE model: " in
    // front of it.
    EXPECT_EQ(failure([&] { LocalVqeStream(CodedLocalVqe::delayLine(4096), 256); }).message(),
              "model consumes 4096 samples per call, expected 256");
    const LocalVqeStream sound(CodedLocalVqe::delayLine(256), 256);
    EXPECT_EQ(sound.stateCount(), 1);
    EXPECT_EQ(sound.samplesPerCall(), 256);
}

TEST(LocalVqeStream, GivesMicMinusReferenceExactlyInAnyPiecesAndChunk) {
    // The pieces stay below, meet exactly and run past one call's worth. {255, 1, 256} completes a
    // call across two pieces, {0, 700, 0} has empty pieces around the audio, and 4097 leaves one
    // sample over for a second call.
    const struct {
        std::int64_t samplesPerCall;
        std::vector<std::size_t> pieces;
    } cases[] = {
        {256, {1}},          {256, {100}},           {256, {256}},      {256, {255, 1, 256}},
        {256, {0, 700, 0}},  {256, {1000, 3, 4000}}, {4096, {1}},       {4096, {4096}},
        {4096, {4097}},      {4096, {4095, 2}},      {4096, {3000, 5000, 17, 9000}},
    };
    for (const auto& [samplesPerCall, pieces] : cases) {
        LocalVqeStream stream(CodedLocalVqe::delayLine(samplesPerCall), samplesPerCall);
        const auto total = std::accumulate(pieces.begin(), pieces.end(), std::size_t{0});
        // 700 samples at 256 per call make 956 with the delay, hence 4 calls; the zeros that fill
        // up the last call must not appear in the output.
        EXPECT_EQ(feed(stream, pieces), difference(total)) << samplesPerCall << " / " << total;
        // All input and the 256 delayed samples, in whole calls.
        EXPECT_EQ(stream.operationCount(), (static_cast<std::int64_t>(total) + 256 + samplesPerCall - 1) / samplesPerCall);
        // The stream is ready for the next clip, from zero state.
        const auto calls = stream.operationCount();
        // The second clip starts at offset 5, so its values differ from the first clip's, and a
        // leftover sample or state would show.
        EXPECT_EQ(feed(stream, {300, 300}, 5), difference(600, 5));
        EXPECT_GT(stream.operationCount(), calls);
    }
}

TEST(LocalVqeStream, DelayBufferingAndFlushing) {
    LocalVqeStream stream(CodedLocalVqe::delayLine(256), 256);
    // With nothing fed there is no tail to push out, so flush runs no call.
    EXPECT_TRUE(stream.flush({}).empty());
    EXPECT_EQ(stream.operationCount(), 0);

    // Below a call's worth: nothing runs, but the samples count for the clip.
    EXPECT_TRUE(stream.enhance(micSignal(100), refSignal(100), {}).empty());
    EXPECT_EQ(stream.operationCount(), 0);
    // The 100 samples and the 256 delayed ones make 356, which takes two calls of 256. flush
    // returns 100 samples, without the padding.
    EXPECT_EQ(stream.flush({}), difference(100));
    EXPECT_EQ(stream.operationCount(), 2);
    // The first flush ended the clip, so another one finds nothing to do.
    EXPECT_TRUE(stream.flush({}).empty());
    EXPECT_EQ(stream.operationCount(), 2);

    // The first 256 output samples are the delay.
    EXPECT_TRUE(stream.enhance(micSignal(256), refSignal(256), {}).empty());
    // The output lags the input by one call here: feeding samples 256 to 511 returns samples 0 to
    // 255.
    EXPECT_EQ(stream.enhance(micSignal(256, 256), refSignal(256, 256), {}), difference(256));

    // Reset: the next clip drops 256 samples again and starts from zero state.
    stream.reset({});
    // The 256 samples still inside the model at the reset are gone; they don't come out with the
    // new clip, whose first call again returns nothing.
    EXPECT_TRUE(stream.enhance(micSignal(256, 9), refSignal(256, 9), {}).empty());
    EXPECT_EQ(stream.enhance(micSignal(256, 265), refSignal(256, 265), {}), difference(256, 9));
}

TEST(LocalVqeStream, StatesStartAtZeroAndAreHandedOnByReference) {
    std::vector<std::pair<const void*, const void*>> calls;  // (in_h, out_h)
    std::vector<bool> zeroStart;
    // The callback sees the arrays of each call. It keeps their addresses for comparison alone,
    // and records whether the incoming state was all zeros.
    const auto observe = [&](const Features& inputs, Features& outputs) {
        const auto in = inputs.at("in_h").multiArrayValue();
        const auto values = in->floats();
        zeroStart.push_back(std::all_of(values.begin(), values.end(), [](float v) { return v == 0; }));
        calls.emplace_back(in.get(), outputs.at("out_h").multiArrayValue().get());
    };
    LocalVqeStream stream(CodedLocalVqe::delayLine(256, observe), 256);
    // 768 samples are exactly three calls of 256.
    stream.enhance(micSignal(768), refSignal(768), {});
    ASSERT_EQ(calls.size(), 3U);
    // Equal addresses mean that the output state of one call is itself the input state of the
    // next, with no copy in between.
    EXPECT_EQ(calls[1].first, calls[0].second);
    EXPECT_EQ(calls[2].first, calls[1].second);
    stream.reset({});
    stream.enhance(micSignal(256), refSignal(256), {});
    // True for the first call of the clip and for the first one after the reset; the two calls in
    // between received the state of their predecessor.
    EXPECT_EQ(zeroStart, (std::vector<bool>{true, false, false, true}));

    // Several states are handled in name order, whatever order the model lists them in.
    using DataType = platform::coreml::MLMultiArrayDataType;
    // The model lists b before a and gives them different sizes. It declares both state outputs,
    // so the constructor accepts it, but the script returns neither.
    const auto twoStates = testsupport::FixtureModel("localvqe")
                               .input("mic", DataType::float32, {1, 256})
                               .input("ref", DataType::float32, {1, 256})
                               .input("in_b", DataType::float32, {2})
                               .input("in_a", DataType::float32, {3})
                               .output("enhanced", DataType::float32, {1, 256})
                               .output("out_b", DataType::float32, {2})
                               .output("out_a", DataType::float32, {3})
                               .scripted([](const Features& inputs, platform::coreml::MLState*) {
                                   return Features{{"enhanced", inputs.at("mic").multiArrayValue()}};
                               });
    LocalVqeStream named(twoStates, 256);
    EXPECT_EQ(named.stateCount(), 2);
    // Both states are missing, and the error names 'a', the first by name and not the first
    // listed.
    EXPECT_EQ(std::string(failure([&] { named.enhance(micSignal(256), refSignal(256), {}); }).what()),
              "LocalVQE processing failed: missing state output 'a'");
}

TEST(LocalVqeStream, StridedOutputIsReadInLogicalOrder) {
    // The last argument asks the model for a strided output array. 1,000 samples take five calls,
    // so the order is checked across call borders too.
    LocalVqeStream stream(CodedLocalVqe::delayLine(256, {}, true), 256);
    EXPECT_EQ(feed(stream, {1000}), difference(1000));
}

TEST(LocalVqeStream, ALengthMismatchFailsBeforeAnythingElse) {
    LocalVqeStream stream(CodedLocalVqe::delayLine(256), 256);
    stream.enhance(micSignal(100), refSignal(100), {});
    // The refused call adds neither its 10 mic nor its 9 reference samples; the flush below
    // returns just the 100 fed before it.
    const auto error = failure([&] { stream.enhance(micSignal(10), refSignal(9), {}); });
    EXPECT_EQ(error.kind(), LocalVqeError::Kind::lengthMismatch);
    EXPECT_EQ(error.mic(), 10);
    EXPECT_EQ(error.reference(), 9);
    EXPECT_EQ(stream.flush({}), difference(100)) << "the pending samples stay";
}

TEST(LocalVqeStream, FailuresDuringACallClearTheClip) {
    // The model's callback refers to this variable, so a test case can switch a fault on and off
    // while the stream stays the same. While it is empty, calls run normally.
    std::function<void(Features&)> fault;
    LocalVqeStream stream(CodedLocalVqe::delayLine(256, [&](const Features&, Features& outputs) {
                              if (fault) fault(outputs);
                          }),
                          256);
    std::stop_source stop;
    // Each case breaks a model call in its own way: by throwing, by removing an output or by a
    // cancellation. A null message means that CancellationError is expected instead of
    // LocalVqeError.
    const struct {
        const char* name;
        std::function<void(Features&)> fault;
        const char* message;  // nothing: a cancellation
    } cases[] = {
        {"throws", [](Features&) { throw std::runtime_error("no device"); }, "LocalVQE processing failed: no device"},
        {"no state", [](Features& outputs) { outputs.erase("out_h"); }, "LocalVQE processing failed: missing state output 'h'"},
        {"no output", [](Features& outputs) { outputs.erase("enhanced"); },
         "LocalVQE processing failed: missing 'enhanced' output"},
        {"cancelled by the model", [](Features&) { throw CancellationError(); }, nullptr},
        {"stopped during the call", [&](Features&) { stop.request_stop(); }, nullptr},
    };
    for (const auto& [name, caseFault, message] : cases) {
        // A stop request can't be taken back, so each case gets a new source. The last case's
        // callback refers to the variable and so stops the current one.
        stop = std::stop_source();
        // One healthy call of 256 runs and 44 samples stay pending. The next 300 make 344, so the
        // fault strikes in a clip that has both pending samples and model state.
        stream.enhance(micSignal(300), refSignal(300), {});
        fault = caseFault;
        try {
            stream.enhance(micSignal(300, 300), refSignal(300, 300), stop.get_token());
            ADD_FAILURE() << name << ": no error";
        } catch (const LocalVqeError& error) {
            // The null check comes first because the message is turned into a string on the next
            // line.
            ASSERT_TRUE(message) << name << ": " << error.what();
            EXPECT_EQ(std::string(error.what()), message) << name;
        } catch (const CancellationError&) {
            EXPECT_FALSE(message) << name;
        }
        // The fault must be off before the stream is used again, or the healthy clip below would
        // fail as well.
        fault = {};
        EXPECT_TRUE(stream.flush({}).empty()) << name << ": the clip was cleared";
        // A complete, correct clip shows that the pending samples, the model state and the count
        // of delay samples to drop all started over.
        EXPECT_EQ(feed(stream, {500}), difference(500)) << name;
    }
}

TEST(LocalVqeStream, AStoppedCallerNeverTouchesTheClip) {
    LocalVqeStream stream(CodedLocalVqe::delayLine(256), 256);
    stream.enhance(micSignal(100), refSignal(100), {});
    std::stop_source stopped;
    stopped.request_stop();
    // The 500 samples would be enough for calls, but the token is already stopped, so the
    // operation throws before taking any of them.
    EXPECT_THROW(stream.enhance(micSignal(500, 100), refSignal(500, 100), stopped.get_token()), CancellationError);
    // Even reset must leave the clip alone when its caller has been stopped; the final flush still
    // returns the 100 samples.
    EXPECT_THROW(stream.reset(stopped.get_token()), CancellationError);
    EXPECT_THROW(stream.flush(stopped.get_token()), CancellationError);
    EXPECT_EQ(stream.operationCount(), 0);
    EXPECT_EQ(stream.flush({}), difference(100));
}

// One feeder holds the lock inside a model call until released; the others queue behind it.
class LocalVqeStreamLockTest : public ::testing::Test {
protected:
    // The model callback runs inside a call, while the stream is busy. It notes the first mic
    // sample, which is the feeder's tag, and holds the call with tag 0 until the latch opens. Once
    // open, a latch stays open, so later calls starting with 0 pass straight through.
    LocalVqeStreamLockTest()
        : stream_(CodedLocalVqe::delayLine(256,
                                           [this](const Features& inputs, Features&) {
                                               const auto first = inputs.at("mic").multiArrayValue()->get(0);
                                               {
                                                   // The mutex is released before the wait below, so
                                                   // order() can be read while the first call is held.
                                                   std::lock_guard lock(mutex_);
                                                   order_.push_back(static_cast<int>(first));
                                               }
                                               if (first == 0) release_.wait();
                                           }),
                  256) {}

    // A feeder whose 256 samples all have the value `tag`.
    std::future<std::vector<float>> feeder(float tag, std::stop_token stop = {}) {
        // Each feeder runs on its own thread. Its piece is exactly one call's worth, so each
        // feeder that gets its turn causes one model call.
        return std::async(std::launch::async, [this, tag, stop] {
            const std::vector<float> mic(256, tag);
            return stream_.enhance(mic, std::vector<float>(256, 0.0F), stop);
        });
    }
    void queue(float tag, std::size_t position, std::stop_token stop = {}) {
        feeders_.push_back(feeder(tag, stop));
        // Waiting until this feeder is counted in the queue fixes the arrival order before the
        // next one starts; position is the number of waiters expected by then.
        ASSERT_TRUE(testsupport::eventually([&] { return stream_.waitingOperationCount() == position; }));
    }
    std::vector<int> order() {
        std::lock_guard lock(mutex_);
        return order_;
    }

    std::latch release_{1};
    std::mutex mutex_;
    std::vector<int> order_;
    LocalVqeStream stream_;
    // Declared last and so destroyed first: futures from std::async wait for their threads, which
    // still use the stream, latch and mutex above. The latch therefore has to be opened before the
    // fixture goes away.
    std::vector<std::future<std::vector<float>>> feeders_;
};

TEST_F(LocalVqeStreamLockTest, OperationsRunOneAtATimeInArrivalOrder) {
    feeders_.push_back(feeder(0));
    // Once tag 0 is noted, that feeder is inside the model call, so those started next have to
    // queue.
    ASSERT_TRUE(testsupport::eventually([&] { return order().size() == 1; }));
    queue(1, 1);
    queue(2, 2);
    queue(3, 3);
    release_.count_down();
    // get() waits for each feeder and rethrows its exception, if any. Because of the delay, feeder
    // 0 gets nothing and each of the others gets the samples of the one before it.
    for (auto& feeder : feeders_) feeder.get();
    EXPECT_EQ(order(), (std::vector<int>{0, 1, 2, 3}));
    // Each piece's output is the one before it: the calls ran back to back in that order.
    EXPECT_EQ(stream_.flush({}), std::vector<float>(256, 3.0F));
}

TEST_F(LocalVqeStreamLockTest, AWaiterStoppedInTheQueueLeavesItWithoutTheLock) {
    feeders_.push_back(feeder(0));
    ASSERT_TRUE(testsupport::eventually([&] { return order().size() == 1; }));
    std::stop_source stop;
    queue(1, 1, stop.get_token());
    queue(2, 2);
    stop.request_stop();
    // The waiter returns with its error while feeder 0 is still held in its call, so it can't have
    // waited for its turn.
    EXPECT_THROW(feeders_[1].get(), CancellationError);
    EXPECT_EQ(stream_.waitingOperationCount(), 1U);
    release_.count_down();
    EXPECT_TRUE(feeders_[0].get().empty());
    // Feeder 2 receives feeder 0's zeros. Had the stopped feeder's samples entered the clip, its
    // call would have run in between and this output would be ones.
    EXPECT_EQ(feeders_[2].get(), std::vector<float>(256, 0.0F)) << "the owner's samples, then the next waiter's";
    EXPECT_EQ(order(), (std::vector<int>{0, 2}));
}

TEST(LocalVqeStreamConcurrency, SeveralFeedersLoseAndRepeatNothing) {
    LocalVqeStream stream(CodedLocalVqe::delayLine(256), 256);
    constexpr int feeders = 4;
    constexpr std::size_t pieces = 40;
    std::vector<std::vector<float>> outputs(feeders);
    std::vector<std::thread> threads;
    for (int t = 0; t < feeders; ++t) {
        threads.emplace_back([&, t] {
            for (std::size_t p = 0; p < pieces; ++p) {
                // Sizes run from 0 to 181, so calls fill up from pieces of several feeders. Over
                // the 40 pieces a feeder supplies 2,960 + 440t samples, for example 3,400 for t =
                // 1.
                const auto size = 37 * (p % 5) + 11 * static_cast<std::size_t>(t);
                const auto piece = stream.enhance(std::vector<float>(size, static_cast<float>(t + 1)),
                                                  std::vector<float>(size, 0.0F), {});
                // Each thread appends to its own vector, so this needs no lock. What it receives
                // may be samples of other feeders, since they share one clip.
                outputs[static_cast<std::size_t>(t)].insert(outputs[static_cast<std::size_t>(t)].end(), piece.begin(),
                                                            piece.end());
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // The flush comes after the joins, when no feeder can add more, and returns the tail that no
    // enhance call gave out.
    std::vector<float> all = stream.flush({});
    for (const auto& output : outputs) all.insert(all.end(), output.begin(), output.end());
    for (int t = 0; t < feeders; ++t) {
        std::size_t fed = 0;
        for (std::size_t p = 0; p < pieces; ++p) fed += 37 * (p % 5) + 11 * static_cast<std::size_t>(t);
        // Feeder t sends the value t + 1, so its samples can be counted wherever they came out,
        // and the zeros of delay or padding are not mistaken for them. Too few means loss, too
        // many means repetition.
        EXPECT_EQ(static_cast<std::size_t>(std::count(all.begin(), all.end(), static_cast<float>(t + 1))), fed) << t;
    }
}

}  // namespace
}  // namespace sonavox
