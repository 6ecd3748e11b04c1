#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"
#include "Sonavox/Shared/ASRConstants.hpp"
#include "Sonavox/Shared/ArrayAudioSampleSource.hpp"
#include "platform/Concurrency/CancellationError.hpp"
#include "tests/Sonavox/ASR/Parakeet/SlidingWindow/TDT/LongAudioTesting.hpp"
#include "tests/support/AudioFixtures.hpp"
#include "tests/support/ScopedEnvironment.hpp"

namespace sonavox {
namespace {

using namespace longaudiotesting;
using platform::log::OSLogType;
using Version = AsrModelVersion;

constexpr std::int64_t chunkSamples = 239360;

ChunkProcessor processorOver(const std::vector<float>& samples) {
    return {.sampleSource = std::make_shared<ArrayAudioSampleSource>(samples),
            .totalSamples = static_cast<std::int64_t>(samples.size())};
}

std::vector<double> drained(const ProgressStream& stream) {
    std::vector<double> values;
    while (const auto value = stream.next()) values.push_back(*value);
    return values;
}

class LongAudio : public ::testing::Test {
protected:
    static void SetUpTestSuite() { models_ = new AsrModels(loadCoded(fixture())); }
    static void TearDownTestSuite() { delete models_; }
    static const CodedParakeet& fixture() {
        static const CodedParakeet coded;
        return coded;
    }

    // The set with its preprocessor's predictions going through `around`.
    static AsrModels intercepted(testsupport::Interception around) {
        return withFrontEnd(*models_, testsupport::interceptedModel(models_->preprocessor(), std::move(around)),
                            models_->encoder());
    }

    static inline AsrModels* models_ = nullptr;
};

class LongAudioProof : public LongAudio, public ::testing::WithParamInterface<int> {};

// Quiet stretches lie near and away from chunk boundaries; 20 minutes are planted sparsely to
// keep the suite fast.
TEST_P(LongAudioProof, PlantedSpeechComesBackExactlyWithOneTwoAndFourWorkers) {
    const int minutes = GetParam();
    const auto speech = plannedSpeech(minutes * 750, 8192, minutes > 5 ? 3 : 1);
    const auto samples = withHumAfterSpeech(speech);
    for (const int workers : {1, 2, 4}) {
        SCOPED_TRACE(testing::Message() << workers << " workers");
        AsrManager manager(withWorkers(workers), *models_);
        TdtDecoderState state(2);
        const auto result = manager.transcribe(samples, state, std::nullopt);
        expectPlanted(result, speech, fixture());
        EXPECT_EQ(result.duration, minutes * 60.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Minutes, LongAudioProof, ::testing::Values(1, 5, 20));

// With mel context every chunk after the first reads one frame before its start: its tokens
// still lie where they were planted, and the recording's last frame is decoded (a token of
// duration 2 right before the end comes back once, at its frame).
TEST(LongAudioMelContext, ChunksAreStampedWhereTheyLieUpToTheLastFrame) {
    struct Row {
        CodedParakeetVersion files;
        Version version;
        std::optional<bool> melContextOverride;
        int idLimit;
    };
    const Row rows[] = {{CodedParakeetVersion::v2(), Version::v2, std::nullopt, 1024},
                        {CodedParakeetVersion::tdtCtc110m(), Version::tdtCtc110m, std::nullopt, 1024},
                        {CodedParakeetVersion::tdtJa(), Version::tdtJa, std::nullopt, 3072},
                        {CodedParakeetVersion::v3(), Version::v3, true, 8192}};
    for (const auto& row : rows) {
        SCOPED_TRACE(name(row.version));
        const CodedParakeet fixture(row.files);
        auto speech = plannedSpeech(747, row.idLimit);
        speech.token(77, 2).quiet(1);
        AsrManager manager(ASRConfig(16000, TdtConfig::default_(), 1024, 2, true, 480000, row.melContextOverride),
                           loadCoded(fixture, row.version));
        ASSERT_TRUE(manager.melChunkContext());
        TdtDecoderState state(2);
        expectPlanted(manager.transcribe(withHumAfterSpeech(speech, 2), state, std::nullopt), speech, fixture);
    }
}

// Speech that stops dead a few seconds before the recording ends: the chunk that reaches the end
// is moved back to end at the speech end, and is still the last one, whose final frame is flushed
// rather than held back at the window's edge, once: the coded joint does not see the decoder
// state and gives the final frame's token on every read of the flush.
TEST_F(LongAudio, AWordRightBeforeTheSpeechEndComesBack) {
    for (const int frames : {250, 700}) {
        for (const bool dualDecode : {false, true}) {
            SCOPED_TRACE(testing::Message() << frames << " frames, dual decode " << dualDecode);
            CodedSpeech speech;
            speech.quiet(5);
            for (int id = 100; speech.frameCount() < frames - 40; ++id) speech.token(id).quiet(24);
            speech.quiet(frames - speech.frameCount());
            AsrManager manager(withWorkers(2, dualDecode), *models_);
            TdtDecoderState state(2);
            const auto result = manager.transcribe(speech.samples(), state, std::nullopt);
            ASSERT_TRUE(result.tokenTimings);
            std::vector<int> ids;
            for (const auto& timing : *result.tokenTimings) ids.push_back(static_cast<int>(timing.tokenId));
            EXPECT_EQ(ids, speech.ids());
            const auto last = std::ranges::find(*result.tokenTimings, speech.planted().back().id, &TokenTiming::tokenId);
            ASSERT_NE(last, result.tokenTimings->end());
            EXPECT_NEAR(last->startTime, plantedTimings(speech, fixture()).back().startTime, 1e-9);
        }
    }
}

// German says a word twice in another case ("Haben Sie sie gesehen?", "Ja, ja, ja", "Sehr, sehr
// gut"): in 56 s of such sentences every word comes back, wherever the chunks meet, with one
// worker or four and with dual-decode arbitration.
TEST(LongAudioWords, WordsSaidTwiceInAnotherCaseComeBackTwice) {
    CodedParakeet fixture;
    fixture.piece(1, "\u2581Sie").piece(2, "\u2581sie").piece(3, "\u2581Ja").piece(4, "\u2581ja");
    fixture.piece(5, "\u2581Sehr").piece(6, "\u2581sehr").piece(7, ",").piece(8, "?");
    const std::vector<std::vector<int>> sentences{{100, 1, 2, 101, 8}, {3, 7, 4, 7, 4}, {5, 7, 6, 102}};
    CodedSpeech speech;
    speech.quiet(5);
    for (std::size_t index = 0; speech.frameCount() < 690; ++index) {
        for (const int id : sentences[index % sentences.size()]) speech.token(id, 2);
        speech.quiet(2 + static_cast<int>(index % 4));
    }
    speech.quiet(8);
    const auto models = loadCoded(fixture);
    for (const int workers : {1, 4}) {
        for (const bool dualDecode : {false, true}) {
            SCOPED_TRACE(testing::Message() << workers << " workers, dual decode " << dualDecode);
            AsrManager manager(withWorkers(workers, dualDecode), models);
            TdtDecoderState state(2);
            expectPlanted(manager.transcribe(withHumAfterSpeech(speech), state, std::nullopt), speech, fixture);
        }
    }
}

// Every chunk but the last reports where its span ends; the session closes with 1.0. The hum
// lasts to the end, so that the last chunk is not cut at a speech end.
TEST_F(LongAudio, ProgressFollowsTheChunkEnds) {
    const auto speech = plannedSpeech(2000);
    const auto samples = withHumAfterSpeech(speech, 20);
    const auto total = static_cast<double>(samples.size());
    const auto starts = processorOver(samples).silenceAlignedChunkStarts(chunkSamples, 207360, false);
    std::vector<double> expected{0.0};
    for (std::size_t i = 0; i + 1 < starts.size(); ++i) expected.push_back((starts[i].start + chunkSamples) / total);
    expected.push_back(1.0);

    AsrManager manager(withWorkers(2), *models_);
    const auto stream = manager.transcriptionProgressStream();
    TdtDecoderState state(2);
    expectPlanted(manager.transcribe(samples, state, std::nullopt), speech, fixture());
    EXPECT_EQ(drained(stream), expected);
}

TEST_F(LongAudio, ChunksFinishingOutOfOrderAreMergedInChunkOrder) {
    // The first chunk waits (boundedly) until the second has finished its front end.
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    const auto models = intercepted([&](const auto& inputs, const auto& predict) {
        std::unique_lock lock(mutex);
        if (calls++ == 0) {
            changed.wait_for(lock, std::chrono::seconds(10), [&] { return calls > 2; });
            lock.unlock();
            return predict(inputs);
        }
        lock.unlock();
        auto outputs = predict(inputs);
        lock.lock();
        ++calls;
        changed.notify_all();
        return outputs;
    });
    const CapturedLog log;
    const auto speech = plannedSpeech(1500);
    AsrManager manager(withWorkers(4), models);
    TdtDecoderState state(2);
    expectPlanted(manager.transcribe(withHumAfterSpeech(speech), state, std::nullopt), speech, fixture());
    EXPECT_EQ(log.messages("ChunkProcessor", OSLogType::debug),
              std::vector<std::string>{"ChunkProcessor using worker pool of size 4"});
}

// A long recording is decoded by as many threads as the pool has workers, not one per chunk.
TEST_F(LongAudio, ChunksAreDecodedOnAsManyThreadsAsWorkers) {
    std::mutex mutex;
    std::set<std::thread::id> threads;
    int calls = 0;
    const auto models = intercepted([&](const auto& inputs, const auto& predict) {
        {
            const std::lock_guard lock(mutex);
            threads.insert(std::this_thread::get_id());
            ++calls;
        }
        return predict(inputs);
    });
    const auto speech = plannedSpeech(6000);
    AsrManager manager(withWorkers(2), models);
    TdtDecoderState state(2);
    expectPlanted(manager.transcribe(withHumAfterSpeech(speech), state, std::nullopt), speech, fixture());
    EXPECT_GT(calls, 4);
    EXPECT_LE(threads.size(), 2u);
}

// The recording goes on in digital silence after the speech: the chunk that reaches the end is
// moved back to a full window ending 0.64 s after the speech end, and a chunk that would start after
// that is not decoded.
TEST_F(LongAudio, DecodingStopsAtTheSpeechEnd) {
    std::mutex mutex;
    std::vector<std::vector<float>> windows;
    std::vector<std::int64_t> lengths;
    const auto models = intercepted([&](const auto& inputs, const auto& predict) {
        const std::lock_guard lock(mutex);
        const auto& signal = *inputs.at("audio_signal").multiArrayValue();
        windows.emplace_back(signal.template data<float>(), signal.template data<float>() + signal.count());
        lengths.push_back(static_cast<std::int64_t>(inputs.at("audio_length").multiArrayValue()->get(0)));
        return predict(inputs);
    });
    AsrManager manager(withWorkers(1), models);
    for (const int silentFrames : {100, 200}) {
        SCOPED_TRACE(silentFrames);
        windows.clear();
        lengths.clear();
        auto speech = plannedSpeech(500);
        speech.quiet(silentFrames);
        const auto samples = withHumAfterSpeech(speech);
        const auto processor = processorOver(samples);
        const auto speechEnd = processor.speechEndSamples();
        const auto decodedEnd = processor.lastChunkEndSamples();
        ASSERT_EQ(decodedEnd, speechEnd + 10'240);
        const auto starts = processor.silenceAlignedChunkStarts(chunkSamples, 207360, false);
        ASSERT_LT(speechEnd, 500 * 1280);
        ASSERT_EQ(starts.size(), silentFrames == 100 ? 4u : 5u);
        ASSERT_GE(starts.back().start, silentFrames == 100 ? 0 : decodedEnd);

        TdtDecoderState state(2);
        const auto result = manager.transcribe(samples, state, std::nullopt);
        expectPlanted(result, speech, fixture());
        EXPECT_EQ(result.duration, (500 + silentFrames) * 0.08);
        ASSERT_EQ(windows.size(), 4u);
        if (silentFrames == 100) {
            EXPECT_EQ(lengths.back(), chunkSamples);
            EXPECT_TRUE(std::equal(samples.begin() + (decodedEnd - chunkSamples), samples.begin() + decodedEnd,
                                   windows.back().begin()));
        }
    }
}

// Files go to a temporary folder of the test's own, where it sees every store left behind.
class LongAudioFiles : public LongAudio {
protected:
    void SetUp() override { environment_.set("TMPDIR", temporary_.path()); }

    bool temporaryFolderIsEmpty() const { return std::filesystem::is_empty(temporary_.path()); }

    std::filesystem::path write(const std::string& name, const std::vector<float>& samples) const {
        const auto file = directory_ / name;
        testsupport::writeAudioFile(file, samples, 1, 16000, testsupport::AudioFileType::wavFloat);
        return file;
    }

    testsupport::TemporaryDirectory directory_;
    testsupport::TemporaryDirectory temporary_;
    testsupport::ScopedEnvironment environment_;
};

TEST_F(LongAudioFiles, DiskBackedRecordingsOfAnyLengthComeBackAndLeaveNoStore) {
    AsrManager manager(withWorkers(4), *models_);
    for (const int frames : {60, 750}) {
        SCOPED_TRACE(frames);
        const auto speech = plannedSpeech(frames);
        const auto stream = manager.transcriptionProgressStream();
        const auto result = manager.transcribeDiskBacked(write("speech.wav", withHumAfterSpeech(speech)), std::nullopt);
        expectPlanted(result, speech, fixture());
        EXPECT_EQ(result.duration, frames * 0.08);
        EXPECT_TRUE(temporaryFolderIsEmpty());
        // Only a recording longer than one window has a session of its own, which ends with 1.0.
        EXPECT_EQ(manager.transcriptionProgressStream() == stream, frames < 188);
        if (frames >= 188) {
            EXPECT_EQ(drained(stream).back(), 1.0);
        }
    }
}

// A stop request ends the transcription while a chunk is in flight on every worker: nothing
// decodes after it, every worker has left its prediction when the call returns, and the store is
// gone.
TEST_F(LongAudioFiles, CancellationStopsEveryWorkerAndRemovesTheStore) {
    constexpr int workers = 4;
    std::stop_source stop;
    std::mutex mutex;
    std::condition_variable stopped;
    int calls = 0;
    int inFlight = 0;
    const auto models = intercepted([&](const auto& inputs, const auto& predict) {
        {
            std::unique_lock lock(mutex);
            ++calls;
            if (++inFlight == workers) {
                stop.request_stop();
                stopped.notify_all();
            }
            // Each worker holds its chunk until all of them hold one; bounded, so that a pool
            // that never fills fails the test instead of hanging it.
            stopped.wait_for(lock, std::chrono::seconds(10), [&] { return stop.stop_requested(); });
        }
        auto output = predict(inputs);
        const std::lock_guard lock(mutex);
        --inFlight;
        return output;
    });
    AsrManager manager(withWorkers(workers), models);
    const auto stream = manager.transcriptionProgressStream();
    const auto file = write("speech.wav", withHumAfterSpeech(plannedSpeech(3750)));
    EXPECT_THROW(manager.transcribeDiskBacked(file, std::nullopt, stop.get_token()),
                 platform::concurrency::CancellationError);
    {
        const std::lock_guard lock(mutex);
        EXPECT_EQ(calls, workers);
        EXPECT_EQ(inFlight, 0);
    }
    EXPECT_TRUE(temporaryFolderIsEmpty());
    EXPECT_THROW(drained(stream), platform::concurrency::CancellationError);
}

TEST_F(LongAudio, AFailingChunkEndsTheTranscriptionWithItsError) {
    std::atomic<int> calls = 0;
    const auto models = intercepted([&](const auto& inputs, const auto& predict) {
        if (++calls == 3) throw std::runtime_error("the model runtime failed");
        return predict(inputs);
    });
    AsrManager manager(withWorkers(2), models);
    const auto stream = manager.transcriptionProgressStream();
    TdtDecoderState state(2);
    try {
        manager.transcribe(withHumAfterSpeech(plannedSpeech(1500)), state, std::nullopt);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "the model runtime failed");
    }
    EXPECT_THROW(drained(stream), std::runtime_error);
}

}  // namespace
}  // namespace sonavox
