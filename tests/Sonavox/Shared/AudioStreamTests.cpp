/*
 * Drives AudioStream, which collects samples and cuts them into overlapping, timestamped chunks.
 * Samples enter through write; chunks leave either to a bound consumer, inside the write or on
 * another thread, or to a caller that pulls them with readChunkIfAvailable or
 * withChunkIfAvailable. Tests built on makeStream share one geometry and feed it numbered samples,
 * so a chunk's contents and start time reveal what was skipped, dropped or padded. The closing
 * tests add threads: a consumer served away from the writer, and several readers competing for
 * chunks.
 */
#include "Sonavox/Shared/AudioStream.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <list>
#include <mutex>
#include <set>
#include <thread>

#include "Sonavox/Shared/AudioConverterError.hpp"
#include "tests/support/AudioFixtures.hpp"

namespace sonavox {
namespace {

using Chunking = AudioStreamChunkingStrategy;
using Startup = AudioStreamStartupStrategy;

// Fixes the geometry behind the expected numbers: at 16000 Hz a chunk is 32000 samples, the next
// one begins 8000 later, and 24000 overlap. Time starts at 10.0, so sample n, counted from 1, lies
// at 10 + (n - 1) / 16000 seconds.
AudioStream makeStream(Startup startup, Chunking chunking = Chunking::useFixedSkip) {
    return AudioStream(2.0, 0.5, 10.0, chunking, startup, 16000, std::nullopt);
}

// Samples numbered from `first`, so that every chunk shows where it came from.
std::vector<float> numbered(std::size_t count, std::size_t first = 1) {
    std::vector<float> samples(count);
    // Counting from 1 by default leaves 0.0 free to mean silence put in by the stream. A float
    // holds whole numbers exactly up to 2^24, far above those used here, so samples can be
    // compared with EXPECT_EQ.
    for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<float>(first + i);
    return samples;
}

// Numbered samples are consecutive, so the size and first sample are enough to tell which stretch
// of input a chunk covers.
struct Delivered {
    std::size_t size;
    float firstSample;
    double startTime;
};

class Recorder {
public:
    // The consumer captures this, so the recorder must stay alive and in place while the stream
    // may deliver to it. It runs inside write on the caller's thread, so the list needs no lock
    // and can be checked as soon as write returns.
    void bindTo(AudioStream& stream) {
        stream.bind([this](const std::vector<float>& chunk, double time) {
            delivered.push_back({chunk.size(), chunk.front(), time});
        });
    }
    std::vector<Delivered> delivered;
};

TEST(AudioStream, DerivesItsSizes) {
    const auto stream = makeStream(Startup::waitForFullChunk);
    EXPECT_EQ(stream.chunkSize(), 32000);
    EXPECT_EQ(stream.skipSize(), 8000);
    EXPECT_EQ(stream.overlapSize(), 24000);
    EXPECT_DOUBLE_EQ(stream.chunkOverlap(), 1.5);
    EXPECT_DOUBLE_EQ(stream.sampleRate(), 16000);
    EXPECT_DOUBLE_EQ(stream.chunkDuration(), 2.0);
    EXPECT_DOUBLE_EQ(stream.chunkSkip(), 0.5);
    EXPECT_EQ(stream.chunkingStrategy(), Chunking::useFixedSkip);

    // Without a skip the stream advances by a whole chunk, so 1.0 s gives a skip of 16000 samples
    // and no overlap.
    const AudioStream noOverlap(1.0, std::nullopt, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000, std::nullopt);
    EXPECT_EQ(noOverlap.skipSize(), 16000);
    EXPECT_EQ(noOverlap.overlapSize(), 0);
}

TEST(AudioStream, RejectsImpossibleSettings) {
    // A skip may neither exceed the chunk nor round to zero samples: 0.00001 s at 16000 Hz is 0.16
    // of a sample. The capacity must hold a whole chunk, so 1.9 s fails for chunks of 2.0 s.
    const struct {
        double duration;
        std::optional<double> skip;
        std::optional<double> capacity;
        AudioStreamError::Case expected;
    } cases[] = {
        {1.0, 2.0, std::nullopt, AudioStreamError::Case::invalidChunkSkip},
        {1.0, 0.00001, std::nullopt, AudioStreamError::Case::invalidChunkSkip},
        {0.00003, std::nullopt, std::nullopt, AudioStreamError::Case::invalidChunkDuration},  // under half a sample
        {2.0, 0.5, 1.9, AudioStreamError::Case::bufferTooSmall},
    };
    for (const auto& c : cases) {
        try {
            AudioStream(c.duration, c.skip, 0, Chunking::useFixedSkip, Startup::startSilent, 16000, c.capacity);
            // ADD_FAILURE does not return as FAIL would, so the remaining cases still run.
            ADD_FAILURE() << c.duration;
        } catch (const AudioStreamError& error) {
            EXPECT_EQ(error.errorCase(), c.expected);
        }
    }
    EXPECT_STREQ(AudioStreamError(AudioStreamError::Case::bufferTooSmall).what(), "bufferTooSmall");
    // A capacity of exactly one chunk is the boundary, and it is accepted.
    EXPECT_NO_THROW(AudioStream(2.0, 0.5, 0, Chunking::useFixedSkip, Startup::startSilent, 16000, 2.0));
}

TEST(AudioStream, StartSilentLeadsWithZeros) {
    auto stream = makeStream(Startup::startSilent);
    // The stream starts out holding 24000 zeros, the length of the overlap, so 8000 real samples
    // complete the first chunk and 7999 fall one short.
    stream.write(numbered(7999));
    EXPECT_FALSE(stream.readChunkIfAvailable());
    stream.write(numbered(1, 8000));
    const auto first = stream.readChunkIfAvailable();
    ASSERT_TRUE(first);
    // The leading silence lies before the stream's start: 10.0 - 24000 / 16000 = 8.5. Sample 1, at
    // index 24000, therefore still belongs to time 10.0.
    EXPECT_DOUBLE_EQ(first->chunkStartTime, 8.5);
    ASSERT_EQ(first->chunk.size(), 32000u);
    EXPECT_EQ(first->chunk[23999], 0.0f);
    EXPECT_EQ(first->chunk[24000], 1.0f);
    EXPECT_EQ(first->chunk[31999], 8000.0f);

    stream.write(numbered(8000, 8001));
    const auto second = stream.readChunkIfAvailable();
    ASSERT_TRUE(second);
    EXPECT_DOUBLE_EQ(second->chunkStartTime, 9.0);
    // One skip of 8000 moves sample 1 from index 24000 to 16000 and the start from 8.5 to 9.0.
    EXPECT_EQ(second->chunk[16000], 1.0f);
    EXPECT_FALSE(stream.readChunkIfAvailable());
}

TEST(AudioStream, RampUpGrowsTheFirstChunks) {
    auto stream = makeStream(Startup::rampUpChunkSize);
    Recorder recorder;
    recorder.bindTo(stream);
    // A block is exactly one skip long, so each of the six writes completes one chunk.
    for (std::size_t block = 0; block < 6; ++block) stream.write(numbered(8000, 1 + block * 8000));
    // Chunks grow by 8000 and keep starting at sample 1 until they reach full size. Then the
    // window slides: after the fifth write, 40000 - 32000 = 8000 samples are passed over, which
    // gives first sample 8001 at 10.5.
    const std::vector<std::tuple<std::size_t, float, double>> expected = {
        {8000, 1, 10.0}, {16000, 1, 10.0}, {24000, 1, 10.0}, {32000, 1, 10.0}, {32000, 8001, 10.5}, {32000, 16001, 11.0}};
    ASSERT_EQ(recorder.delivered.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(recorder.delivered[i].size, std::get<0>(expected[i])) << i;
        EXPECT_EQ(recorder.delivered[i].firstSample, std::get<1>(expected[i])) << i;
        EXPECT_DOUBLE_EQ(recorder.delivered[i].startTime, std::get<2>(expected[i])) << i;
    }
}

TEST(AudioStream, WaitForFullChunkDeliversOnlyFullChunks) {
    auto stream = makeStream(Startup::waitForFullChunk);
    stream.write(numbered(31999));
    EXPECT_FALSE(stream.hasNewChunk());
    stream.write(numbered(1, 32000));
    const auto chunk = stream.readChunkIfAvailable();
    ASSERT_TRUE(chunk);
    EXPECT_DOUBLE_EQ(chunk->chunkStartTime, 10.0);
    EXPECT_EQ(chunk->chunk.size(), 32000u);
}

TEST(AudioStream, AnOverflowingWriteDropsTheOldestOrKeepsTheNewest) {
    auto fixed = makeStream(Startup::waitForFullChunk, Chunking::useFixedSkip);
    Recorder fixedRecorder;
    fixedRecorder.bindTo(fixed);
    // By default this stream keeps 40000 samples, a chunk plus a skip, so one write of 48000 loses
    // the first 8000. The start time moves with the loss, 10.0 + 8000 / 16000 = 10.5, and the rest
    // holds two chunks.
    fixed.write(numbered(48000));
    ASSERT_EQ(fixedRecorder.delivered.size(), 2u);
    EXPECT_EQ(fixedRecorder.delivered[0].firstSample, 8001.0f);  // the first 8000 were dropped
    EXPECT_DOUBLE_EQ(fixedRecorder.delivered[0].startTime, 10.5);
    EXPECT_EQ(fixedRecorder.delivered[1].firstSample, 16001.0f);
    EXPECT_DOUBLE_EQ(fixedRecorder.delivered[1].startTime, 11.0);

    auto recent = makeStream(Startup::waitForFullChunk, Chunking::useMostRecent);
    Recorder recentRecorder;
    recentRecorder.bindTo(recent);
    // The same write gives a single chunk here, the last 32000 samples: 16000 are passed over, so
    // it starts at sample 16001 and at 10.0 + 1.0 = 11.0.
    recent.write(numbered(48000));
    ASSERT_EQ(recentRecorder.delivered.size(), 1u);
    EXPECT_EQ(recentRecorder.delivered[0].firstSample, 16001.0f);
    EXPECT_DOUBLE_EQ(recentRecorder.delivered[0].startTime, 11.0);
    // Unbinding first leaves the next chunk in the stream for readChunkIfAvailable; a bound
    // consumer would take it during the write.
    recent.unbind();
    recent.write(numbered(8000, 48001));
    const auto next = recent.readChunkIfAvailable();  // 24000 kept + 8000 new
    ASSERT_TRUE(next);
    // The overlap of the delivered chunk, samples 24001 to 48000, stayed behind, so the start is
    // 10.0 + 24000 / 16000 = 11.5.
    EXPECT_EQ(next->chunk.front(), 24001.0f);
    EXPECT_EQ(next->chunk.back(), 56000.0f);
    EXPECT_DOUBLE_EQ(next->chunkStartTime, 11.5);
}

TEST(AudioStream, MostRecentSkipsWhatArrivedFasterThanItWasTaken) {
    auto stream = makeStream(Startup::waitForFullChunk, Chunking::useMostRecent);
    stream.write(numbered(32000));
    // These 4000 samples are less than a skip, yet the reader gets the newest 32000 of the 36000
    // rather than a chunk on the 8000 grid: 4000 are passed over, hence sample 4001 at 10.25.
    stream.write(numbered(4000, 32001));
    const auto chunk = stream.readChunkIfAvailable();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->chunk.front(), 4001.0f);
    EXPECT_EQ(chunk->chunk.back(), 36000.0f);
    EXPECT_DOUBLE_EQ(chunk->chunkStartTime, 10.25);
}

TEST(AudioStream, TimestampsFillGapsWithSilenceAndRewindOverOverlaps) {
    auto stream = makeStream(Startup::waitForFullChunk);
    // A stamp names the end of its block: 1600 samples last 0.1 s, so 10.1 places them from 10.0
    // on.
    stream.write(numbered(1600, 1), 10.1);
    // This block runs from 10.2 to 10.3 while the buffer ends at 10.1, so the missing 0.1 s
    // becomes zeros at indices 1600 to 3199.
    stream.write(numbered(1600, 10001), 10.3);   // 1600 zeros first
    stream.write(numbered(1600, 20001), 10.3);   // overwrites the previous block
    // Without a stamp a block continues at the buffer's end, here index 4800, and 4800 + 27200
    // makes exactly 32000.
    stream.write(numbered(32000 - 4800, 30001)); // fills the first chunk
    const auto chunk = stream.readChunkIfAvailable();
    ASSERT_TRUE(chunk);
    EXPECT_DOUBLE_EQ(chunk->chunkStartTime, 10.0);
    EXPECT_EQ(chunk->chunk[1599], 1600.0f);
    EXPECT_EQ(chunk->chunk[1600], 0.0f);
    EXPECT_EQ(chunk->chunk[3199], 0.0f);
    EXPECT_EQ(chunk->chunk[3200], 20001.0f);
    EXPECT_EQ(chunk->chunk[4800], 30001.0f);

    // A stamp before the buffer's start moves the start back.
    auto early = makeStream(Startup::waitForFullChunk);
    // The block ends at 10.0 and so begins at 9.9, ahead of the start the stream was built with.
    early.write(numbered(1600), 10.0);
    early.write(numbered(32000, 100), std::nullopt);
    const auto moved = early.readChunkIfAvailable();
    ASSERT_TRUE(moved);
    EXPECT_DOUBLE_EQ(moved->chunkStartTime, 9.9);
    EXPECT_EQ(moved->chunk[0], 1.0f);
}

TEST(AudioStream, StampsThatNameNoSampleAreIgnored) {
    // Converting doubles like these to an integer position is undefined in C++, so they have to be
    // ruled out before the arithmetic.
    for (const double stamp : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(), 1e300, -1e300}) {
        SCOPED_TRACE(stamp);
        auto stream = makeStream(Startup::waitForFullChunk);
        stream.write(numbered(16000), 11.0);
        // The block is appended as if it had no stamp, directly after the first 16000 samples and
        // with no gap.
        stream.write(numbered(16000, 16001), stamp);
        const auto chunk = stream.readChunkIfAvailable();
        ASSERT_TRUE(chunk);
        EXPECT_DOUBLE_EQ(chunk->chunkStartTime, 10.0);
        EXPECT_EQ(chunk->chunk[16000], 16001.0f);
        EXPECT_EQ(chunk->chunk[31999], 32000.0f);
    }
}

TEST(AudioStream, AnEmptyWriteChangesNothing) {
    auto stream = makeStream(Startup::waitForFullChunk);
    stream.write(numbered(40000));
    Recorder recorder;
    recorder.bindTo(stream);
    // Two chunks are already waiting, and binding alone does not hand them over. An empty block
    // must not set off that delivery, even with a stamp far ahead of the buffer.
    stream.write(std::vector<float>{}, 20.0);
    EXPECT_TRUE(recorder.delivered.empty());
    EXPECT_TRUE(stream.hasNewChunk());
}

TEST(AudioStream, UnboundChunksAccumulateForReaders) {
    auto stream = makeStream(Startup::waitForFullChunk);
    stream.write(numbered(40000));
    const auto first = stream.withChunkIfAvailable([](std::vector<float> chunk, double time) {
        return std::make_pair(chunk.front(), time);
    });
    ASSERT_TRUE(first);
    EXPECT_EQ(first->first, 1.0f);
    // The explicit template argument picks the container the chunk is handed over in. The
    // callback's result comes back as an optional, empty when no chunk was ready.
    const auto second = stream.withChunkIfAvailable<std::deque<float>>([](std::deque<float> chunk, double time) {
        return chunk.size() + static_cast<std::size_t>(time * 0);
    });
    EXPECT_EQ(second, 32000u);
    EXPECT_FALSE(stream.readChunkIfAvailable());
    EXPECT_FALSE(stream.withChunkIfAvailable([](std::vector<float>, double) { return 1; }));

    // The two reads used up 2 × 8000 of the 40000 samples and left 24000, so 8000 more complete
    // exactly one chunk.
    stream.write(numbered(8000));
    EXPECT_THROW(stream.withChunkIfAvailable([](std::vector<float>, double) -> int { throw std::runtime_error("x"); }),
                 std::runtime_error);
    EXPECT_FALSE(stream.hasNewChunk());  // consumed all the same
}

TEST(AudioStream, AConsumerErrorEndsTheWriteAndLaterWritesDeliverTheRest) {
    auto stream = makeStream(Startup::waitForFullChunk);
    int calls = 0;
    stream.bind([&](const std::vector<float>&, double) {
        if (++calls == 1) throw std::runtime_error("consumer failed");
    });
    // Two chunks are ready. The exception from the first leaves write at once, and the second
    // stays pending.
    EXPECT_THROW(stream.write(numbered(40000)), std::runtime_error);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(stream.hasNewChunk());
    // One sample completes no chunk of its own, so the second call can only come from the backlog.
    stream.write(numbered(1));
    EXPECT_EQ(calls, 2);
}

TEST(AudioStream, AConsumerMayUnbindOrReadFromWithinDelivery) {
    auto stream = makeStream(Startup::waitForFullChunk);
    int calls = 0;
    // A write that held a non-recursive lock shared with unbind during delivery would hang here.
    // The binding also has to be looked at again after each chunk, or the second one would still
    // be delivered.
    stream.bind([&](const std::vector<float>&, double) {
        ++calls;
        stream.unbind();
    });
    stream.write(numbered(40000));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(stream.hasNewChunk());

    std::list<std::size_t> sizes;
    stream.bind<std::list<float>>([&](std::list<float> chunk, double) { sizes.push_back(chunk.size()); });
    // The first chunk left 32000 samples behind; with 8000 more, two chunks are due, and both go
    // to the new consumer.
    stream.write(std::deque<float>(8000, 0.5f));
    EXPECT_EQ(sizes, (std::list<std::size_t>{32000, 32000}));
}

TEST(AudioStream, ConvertsBuffersToItsOwnFormat) {
    auto stream = AudioStream(0.1, std::nullopt, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000, std::nullopt);
    const auto format = *platform::avfaudio::AVAudioFormat::make(platform::avfaudio::AVAudioCommonFormat::pcmFormatFloat32,
                                                                 48000, 2, false);
    auto buffer = platform::avfaudio::AVAudioPCMBuffer::make(format, 4800);
    buffer->setFrameLength(4800);
    const auto tone = testsupport::sineWave(440, 48000, 4800);
    // The format is not interleaved, so each channel has its own plane, and 4 is the size of a
    // float in bytes. The 4800 frames last 0.1 s at 48000 Hz, which is 1600 samples at 16000 Hz,
    // exactly one chunk.
    for (std::uint32_t c = 0; c < 2; ++c) std::memcpy(buffer->floatChannelData(c)->samples, tone.data(), 4800 * 4);
    stream.write(*buffer);
    const auto chunk = stream.readChunkIfAvailable();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->chunk.size(), 1600u);

    const platform::coremedia::CMSampleBuffer malformed(std::nullopt, 10, {});
    EXPECT_THROW(stream.write(malformed), AudioConverterError);
    EXPECT_FALSE(stream.hasNewChunk());
}

// More chunks than the queue holds, a consumer that throws: every chunk arrives in order on one
// thread other than the writer's, none at the same time as another, all before unbind returns.
TEST(AudioStream, AsynchronousConsumersGetEveryChunkInOrderOnOneThreadBeforeUnbindReturns) {
    auto stream = AudioStream(0.1, std::nullopt, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000, 4.0);
    std::mutex mutex;
    std::vector<double> times;
    std::set<std::thread::id> threads;
    std::atomic<int> inside = 0;
    std::atomic<bool> overlapped = false;
    // An exception that escapes a thread's function ends the process through std::terminate, so
    // the delivering thread must catch each one thrown here and carry on with the next chunk.
    stream.bind(TaskPriority::background, [&](std::vector<float> chunk, double time) {
        if (inside++ > 0) overlapped = true;
        {
            const std::lock_guard lock(mutex);
            times.push_back(time);
            threads.insert(std::this_thread::get_id());
        }
        --inside;
        throw std::runtime_error("dropped without ending the process");
    });
    const std::size_t chunks = 5 * AudioStream::asyncQueueCapacity;
    for (std::size_t i = 0; i < chunks; ++i) stream.write(numbered(1600));
    stream.unbind();

    const std::lock_guard lock(mutex);
    ASSERT_EQ(times.size(), chunks);
    // The tolerance is needed because 0.1 has no exact binary form.
    for (std::size_t i = 0; i < chunks; ++i) EXPECT_NEAR(times[i], 0.1 * static_cast<double>(i), 1e-9);
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
    EXPECT_FALSE(overlapped);
}

// A consumer may end its own delivery; destroying the stream joins a delivery still bound.
TEST(AudioStream, AnAsynchronousConsumerMayUnbindItselfAndTheStreamJoinsOnDestruction) {
    // Declared outside the block so that it outlives the stream, whose destructor joins the last
    // delivery before the count is read.
    std::atomic<int> calls = 0;
    {
        auto stream = AudioStream(0.1, std::nullopt, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000, 4.0);
        stream.bind(TaskPriority::medium, [&](std::vector<float>, double) {
            // A thread cannot join itself, so unbind called from the consumer has to end the
            // delivery without waiting for its own thread.
            if (++calls == 2) stream.unbind();
        });
        for (int i = 0; i < 3; ++i) stream.write(numbered(1600));
        stream.unbind();
        // The third chunk goes to the first consumer if it was already queued when that one
        // unbound, and otherwise waits for this one. Either way four chunks make four calls.
        stream.bind(TaskPriority::medium, [&](std::vector<float>, double) { ++calls; });
        stream.write(numbered(1600));
    }
    EXPECT_EQ(calls.load(), 4);
}

TEST(AudioStream, OneWriterAndSeveralReadersShareTheStream) {
    auto stream = AudioStream(0.1, 0.05, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000, 1.0);
    std::atomic<bool> writing = true;
    std::atomic<std::size_t> chunks = 0;
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            // Another reader may take the chunk between hasNewChunk and the read, so the result of
            // the read must be tested. The second condition keeps readers draining after the last
            // write.
            while (writing || stream.hasNewChunk()) {
                if (const auto chunk = stream.readChunkIfAvailable()) {
                    EXPECT_EQ(chunk->chunk.size(), 1600u);
                    ++chunks;
                }
            }
        });
    }
    // The 32000 samples are twice what the 1.0 s buffer holds, so slow readers may lose old
    // chunks; that is why only one chunk is demanded at the end. Clearing the flag must follow the
    // last write, or readers could leave early.
    for (int block = 0; block < 200; ++block) stream.write(numbered(160, block * 160));
    writing = false;
    for (auto& reader : readers) reader.join();
    EXPECT_GE(chunks.load(), 1u);
}

}  // namespace
}  // namespace sonavox
