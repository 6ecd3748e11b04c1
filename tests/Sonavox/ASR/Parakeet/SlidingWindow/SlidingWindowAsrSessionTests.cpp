/*
 * Exercises the session that hands out one sliding-window stream and one engine per audio source,
 * against a local hub serving coded model files. Streams share one model set that is loaded on
 * first use, while engines bring their own set. Asking again for an occupied source returns the
 * existing object, and cleanup cancels the streams, resets the engines and forgets both. Much is
 * checked through the recorded log and the requests made to the hub, and the last two tests call
 * the session from several threads.
 */
#include "Sonavox/ASR/Parakeet/SlidingWindow/SlidingWindowAsrSession.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "Sonavox/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.hpp"
#include "platform/AVFAudio/AVAudioPCMBuffer.hpp"
#include "tests/Sonavox/Shared/Download/ModelHubTest.hpp"
#include "tests/support/AudioFixtures.hpp"
#include "tests/support/CodedEou.hpp"
#include "tests/support/CodedParakeet.hpp"
#include "tests/support/CodedSpeech.hpp"

namespace sonavox {
namespace {

using platform::log::OSLogType;
using testsupport::CodedEou;
using testsupport::CodedParakeet;
using testsupport::CodedSpeech;
using Lines = std::vector<std::pair<OSLogType, std::string>>;

// The Parakeet v3 int8 set and the 320 ms end-of-utterance set on the local hub.
class SlidingWindowAsrSessionTest : public ModelHubTest {
protected:
    // The base class has to set up first, since the folder and the hub used below come from it.
    // Serving the files loads nothing; the downloads begin when a session asks for a set.
    void SetUp() override {
        ModelHubTest::SetUp();
        const auto staging = folder_ / "parakeet";
        CodedParakeet().write(staging);
        testsupport::serveRepository(hub_, std::string(remotePath(Repo::parakeetV3)),
                                     std::string(revision(Repo::parakeetV3)), testsupport::repositoryFiles(staging));
        CodedEou(StreamingChunkSize::ms320).serve(hub_, folder_ / "eou");
    }

    // The session's own lines in the order they were written. Managers and engines log to the same
    // recorder, so without the category filter their lines would upset the exact comparisons.
    Lines sessionLog() const {
        Lines lines;
        for (const auto& entry : log_->entries()) {
            if (entry.category == "SlidingWindowSession") lines.emplace_back(entry.type, entry.message);
        }
        return lines;
    }
    std::size_t parakeetRequests() const {
        std::size_t count = 0;
        for (const auto& request : testsupport::fileRequests(hub_)) {
            // The comparison gives 0 or 1, so the sum counts the requests whose path names the
            // Parakeet v3 repository.
            count += request.path.find(remotePath(Repo::parakeetV3)) != std::string::npos;
        }
        return count;
    }
};

constexpr auto info = OSLogType::info;
// The session's warnings are recorded at the error level, so this is the level the tests have to
// expect.
constexpr auto warning = OSLogType::error;

std::shared_ptr<platform::avfaudio::AVAudioPCMBuffer> mono(std::span<const float> samples) {
    return testsupport::floatPCMBuffer(samples, 1, 16000, false);
}

// The result of work on another thread, waited for a bounded time so that a fault fails the test.
template <typename Result>
Result within(std::future<Result>& future) {
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the other thread did not finish";
        // Returning is not enough here: the destructor of a future from std::async waits for its
        // thread, so a stuck thread would hang the test after the failure was reported.
        std::abort();
    }
    return future.get();
}

TEST_F(SlidingWindowAsrSessionTest, StreamsShareOneSetAndEachSourceKeepsItsFirstStream) {
    SlidingWindowAsrSession session;
    const auto first = session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::default_());
    // Counted after the first stream has loaded the set. The same number further down shows that
    // the second stream and loadModels fetched nothing; being above zero keeps that check from
    // passing trivially.
    const auto requests = parakeetRequests();
    EXPECT_GT(requests, 0u);
    EXPECT_EQ(first->source(), AudioSource::microphone);
    // The same stream, the new configuration ignored.
    EXPECT_EQ(session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::custom(5, 1)), first);
    EXPECT_EQ(first->config().chunkSeconds, SlidingWindowAsrConfig::default_().chunkSeconds);
    const auto second = session.createStream(AudioSource::system, SlidingWindowAsrConfig::default_());
    EXPECT_NE(second, first);
    session.loadModels();
    EXPECT_EQ(parakeetRequests(), requests);
    EXPECT_EQ(session.activeStreams().size(), 2u);
    EXPECT_EQ(session.getStream(AudioSource::system), second);
    session.removeStream(AudioSource::system);
    // Removing an absent stream or engine does nothing, not even a log line: the expected log
    // holds one removal for this source.
    session.removeStream(AudioSource::system);
    session.removeEngine(AudioSource::system);
    EXPECT_EQ(session.getStream(AudioSource::system), nullptr);

    session.cleanup();
    EXPECT_TRUE(session.activeStreams().empty());
    EXPECT_EQ(session.getStream(AudioSource::microphone), nullptr);
    // The one cancellation belongs to the microphone stream during cleanup. Removing the system
    // stream merely takes it out of the session, and the test still holds it.
    EXPECT_EQ(log_->messagesContaining("SlidingWindowAsrManager cancelled").size(), 1u);
    // The order is part of the check: the set is loaded before the first stream is announced, and
    // no second load stands before the system stream.
    EXPECT_EQ(sessionLog(), (Lines{{info, "Created new SlidingWindowAsrSession"},
                                   {info, "Loading ASR models for session..."},
                                   {info, "ASR models loaded successfully"},
                                   {info, "Creating new stream for source: microphone"},
                                   {warning, "Stream already exists for source: microphone. Returning existing stream."},
                                   {info, "Creating new stream for source: system"},
                                   {info, "Models already loaded, skipping initialization"},
                                   {info, "Removed stream for source: system"},
                                   {info, "Cleaning up SlidingWindowAsrSession..."},
                                   {info, "Cancelled stream for source: microphone"},
                                   {info, "SlidingWindowAsrSession cleanup complete"}}));

    // Usable again: the set is loaded anew (from the cache) for the next stream.
    log_->clear();
    EXPECT_NE(session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::default_()), nullptr);
    EXPECT_EQ(sessionLog().at(0), (std::pair{info, std::string("Loading ASR models for session...")}));
}

TEST_F(SlidingWindowAsrSessionTest, EnginesPerSourceAFailedLoadKeepsNothingAndCleanupResetsThem) {
    SlidingWindowAsrSession session;
    const auto engine = session.createEngine(StreamingModelVariant::parakeetEou320ms, AudioSource::microphone);
    ASSERT_NE(dynamic_cast<StreamingEouAsrManager*>(engine.get()), nullptr);
    // A different variant for an occupied source still gives the existing engine, and nothing is
    // fetched for the new variant.
    EXPECT_EQ(session.createEngine(StreamingModelVariant::nemotron560ms, AudioSource::microphone), engine);
    // Nothing of the 160 ms set is served.
    EXPECT_ANY_THROW(session.createEngine(StreamingModelVariant::parakeetEou160ms, AudioSource::system));
    // The failed creation must leave the source free. Once the files are served the same call
    // succeeds, which is why the log below announces the 160 ms engine twice.
    EXPECT_EQ(session.getEngine(AudioSource::system), nullptr);
    CodedEou(StreamingChunkSize::ms160).serve(hub_, folder_ / "eou160");
    EXPECT_NE(session.createEngine(StreamingModelVariant::parakeetEou160ms, AudioSource::system), nullptr);
    session.removeEngine(AudioSource::system);

    CodedSpeech speech;
    // The 20 quiet frames, 1.6 s, push the two tokens through the engine's chunks, so that the
    // partial transcript has them without a call to finish.
    speech.quiet(2).ordinalTokens({3, 4}).quiet(20);
    engine->appendAudio(*mono(speech.samples()));
    engine->processBufferedAudio();
    EXPECT_EQ(engine->getPartialTranscript(), "w3 w4");
    session.cleanup();
    // The test's own pointer keeps the engine alive after the session has dropped it, which makes
    // the reset visible.
    EXPECT_EQ(engine->getPartialTranscript(), "");
    EXPECT_EQ(session.getEngine(AudioSource::microphone), nullptr);
    EXPECT_EQ(sessionLog(),
              (Lines{{info, "Created new SlidingWindowAsrSession"},
                     {info, "Creating Parakeet EOU 120M (320ms) engine for source: microphone"},
                     {warning, "Engine already exists for source: microphone. Returning existing engine."},
                     {info, "Creating Parakeet EOU 120M (160ms) engine for source: system"},
                     {info, "Creating Parakeet EOU 120M (160ms) engine for source: system"},
                     {info, "Removed engine for source: system"},
                     {info, "Cleaning up SlidingWindowAsrSession..."},
                     {info, "Reset engine for source: microphone"},
                     {info, "SlidingWindowAsrSession cleanup complete"}}));
}

TEST_F(SlidingWindowAsrSessionTest, CreationsForOneSourceRunOneAfterTheOther) {
    SlidingWindowAsrSession session;
    auto stream = [&] { return session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::default_()); };
    auto engine = [&] { return session.createEngine(StreamingModelVariant::parakeetEou320ms, AudioSource::system); };
    // The async policy forces real threads, since the default may defer the call until get. The
    // futures are declared after the session and therefore destroyed first, so no thread can
    // outlive it.
    auto streams = std::pair{std::async(std::launch::async, stream), std::async(std::launch::async, stream)};
    auto engines = std::pair{std::async(std::launch::async, engine), std::async(std::launch::async, engine)};
    EXPECT_EQ(within(streams.first), within(streams.second));
    EXPECT_EQ(within(engines.first), within(engines.second));
    EXPECT_EQ(log_->messagesContaining("Creating new stream for source").size(), 1u);
    // The caller that comes second logs "Engine already exists for source", which does not contain
    // this text, so a count of one means that one engine was created.
    EXPECT_EQ(log_->messagesContaining("engine for source: system").size(), 1u);
    EXPECT_EQ(log_->messagesContaining("Loading ASR models for session...").size(), 1u);
}

// Both sources from their own threads: a sliding-window stream each over the shared set, and an
// end-of-utterance engine beside the system's stream.
TEST_F(SlidingWindowAsrSessionTest, TwoSourcesFromTwoThreadsGiveTheirOwnText) {
    const CodedParakeet parakeet;
    SlidingWindowAsrSession session;
    // Streams eight tokens and returns the transcript with the expected text. 2 + 8 x 5 = 42
    // frames are 3.36 s, well below the 13 s a first window needs, so the decoding happens in
    // finish.
    auto streamed = [&](AudioSource source, int firstId) {
        CodedSpeech speech;
        speech.quiet(2);
        for (int id = firstId; id < firstId + 8; ++id) speech.token(id).quiet(4);
        auto stream = session.createStream(source, SlidingWindowAsrConfig::default_());
        const auto samples = speech.samples(16000);
        for (std::size_t start = 0; start < samples.size(); start += 1600) {
            stream->streamAudio(mono(std::span(samples).subspan(start, std::min<std::size_t>(1600, samples.size() - start))));
        }
        return std::pair{stream->finish(), parakeet.text(speech.ids())};
    };
    auto microphone = std::async(std::launch::async, streamed, AudioSource::microphone, 10);
    // The engine is run to its end before the system's stream starts, while the microphone thread
    // may be using the shared set at the same time.
    auto system = std::async(std::launch::async, [&] {
        auto engine = session.createEngine(StreamingModelVariant::parakeetEou320ms, AudioSource::system);
        CodedSpeech speech;
        speech.quiet(2).ordinalTokens({5, 6, 7}).quiet(20);
        const auto samples = speech.samples();
        // 320 samples are 20 ms, far less than the engine's 320 ms chunk, so buffers have to be
        // gathered over many calls before a chunk is complete.
        for (std::size_t start = 0; start < samples.size(); start += 320) {
            engine->appendAudio(*mono(std::span(samples).subspan(start, std::min<std::size_t>(320, samples.size() - start))));
            engine->processBufferedAudio();
        }
        const auto engineText = engine->finish();
        const auto [text, expected] = streamed(AudioSource::system, 30);
        return std::tuple{engineText, text, expected};
    });
    const auto [microphoneText, microphoneExpected] = within(microphone);
    EXPECT_EQ(microphoneText, microphoneExpected);
    const auto [engineText, systemText, systemExpected] = within(system);
    EXPECT_EQ(engineText, "w5 w6 w7");
    EXPECT_EQ(systemText, systemExpected);
    // Ids 10 to 17 and 30 to 37 give different texts; if they were equal, streams that mixed up
    // their sources would go unnoticed.
    EXPECT_NE(microphoneExpected, systemExpected);
    session.cleanup();
}

}  // namespace
}  // namespace sonavox
