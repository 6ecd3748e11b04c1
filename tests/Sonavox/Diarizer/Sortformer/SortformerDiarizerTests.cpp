/*
 * Exercises the streaming diarizer from raw samples to the timeline, in streamed pieces, as whole
 * recordings and from a file. Audio is buffered until a chunk of 6 output frames and its 7 frames
 * of right context are complete; the chunk's frames become final and the context stays tentative
 * until later audio or the end of the session settles it. Closing a session flushes what is left
 * and blocks further audio until a reset. Other tests cover enrolled voices, cancellation and
 * failing predictions, and reading from a second thread. One coded model is loaded for the suite
 * and shared by the diarizers.
 */
#include "Sonavox/Diarizer/Sortformer/SortformerDiarizer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Sonavox/Diarizer/DiarizationDER.hpp"
#include "Sonavox/Diarizer/Sortformer/SortformerError.hpp"
#include "platform/Concurrency/CancellationError.hpp"
#include "platform/Log/MemoryLogSink.hpp"
#include "tests/support/AudioFixtures.hpp"
#include "tests/support/CodedSortformer.hpp"
#include "tests/support/CodedSpeakers.hpp"
#include "tests/support/InterceptedModel.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/TimelineHypothesis.hpp"

namespace sonavox {
namespace {

using platform::concurrency::CancellationError;
using testsupport::CodedSpeakers;

// The end is clipped to the audio, so a count that is too large takes the rest; from itself must
// not lie beyond the end.
std::vector<float> slice(const std::vector<float>& audio, std::size_t from, std::size_t count) {
    return {audio.begin() + static_cast<std::ptrdiff_t>(from),
            audio.begin() + static_cast<std::ptrdiff_t>(std::min(audio.size(), from + count))};
}

// Output frames of a recording once every frame is diarized: ceil(mel frames / 8).
std::int64_t outputFrames(std::size_t samples) { return ((static_cast<std::int64_t>(samples) + 112) / 160 + 1 + 7) / 8; }

// Flattens the finalized segments to (slot, start, end), so that two timelines can be compared
// with a plain ==. Names and tentative segments are left out.
std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> segmentFrames(const DiarizerTimeline& timeline) {
    std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> frames;
    for (const auto& [slot, speaker] : timeline.speakers()) {
        for (const auto& segment : speaker->finalizedSegments()) frames.emplace_back(slot, segment.startFrame, segment.endFrame);
    }
    return frames;
}

// Loads the coded model once for the suite and gives each test a fresh log sink, so that message
// counts start at zero.
class SortformerDiarizerTest : public ::testing::Test {
protected:
    // Both statics are raw pointers, so creation and destruction happen in the suite hooks and not
    // during static initialization.
    static void SetUpTestSuite() {
        folder_ = new testsupport::TemporaryDirectory;
        model_ = new std::shared_ptr<const platform::coreml::MLModel>(
            testsupport::codedSortformerModel(SortformerConfig::default_()).load(folder_->path()));
    }
    static void TearDownTestSuite() {
        // The model goes first, while the folder it was loaded from still exists.
        delete model_;
        delete folder_;
    }
    // Without this the next test's setSink would return this test's sink as the previous one.
    void TearDown() override { platform::log::setSink(previousSink_); }

    static const std::shared_ptr<const platform::coreml::MLModel>& model() { return *model_; }

    // Returns a diarizer ready to run. It takes the shared model unless a test passes its own,
    // such as one that fails on purpose or carries other metadata.
    static std::unique_ptr<SortformerDiarizer> diarizer(
        std::shared_ptr<const platform::coreml::MLModel> model = *model_) {
        auto result = std::make_unique<SortformerDiarizer>(SortformerConfig::default_(),
                                                           DiarizerTimelineConfig::sortformerDefault());
        result->initialize(SortformerModels(SortformerConfig::default_(), std::move(model), 0));
        return result;
    }

    // Counts entries whose whole text equals the message, whereas containing() accepts a part of
    // it.
    int count(const std::string& message) const {
        int found = 0;
        for (const auto& entry : logs_->entries()) found += entry.message == message;
        return found;
    }
    std::vector<std::string> containing(const std::string& text) const { return logs_->messagesContaining(text); }

    std::shared_ptr<platform::log::MemoryLogSink> logs_ = std::make_shared<platform::log::MemoryLogSink>();
    // Installs the sink while the fixture is being built, before the test body logs anything. It
    // must stay declared after logs_, because members are initialized in that order.
    std::shared_ptr<platform::log::LogSink> previousSink_ = platform::log::setSink(logs_);

private:
    static testsupport::TemporaryDirectory* folder_;
    static std::shared_ptr<const platform::coreml::MLModel>* model_;
};

testsupport::TemporaryDirectory* SortformerDiarizerTest::folder_ = nullptr;
std::shared_ptr<const platform::coreml::MLModel>* SortformerDiarizerTest::model_ = nullptr;

CodedSpeakers conversation(double seconds) {
    CodedSpeakers speakers;
    for (double at = 0.3; at + 2.5 < seconds; at += 2.7) {
        const int speaker = static_cast<int>(at / 2.7) % 4;
        speakers.turn(speaker, at, at + 2.2);
        // Every third turn overlaps the next speaker's first half second.
        if (static_cast<int>(at / 2.7) % 3 == 2) speakers.turn((speaker + 1) % 4, at + 1.7, at + 2.2);
    }
    return speakers.length(seconds);
}

TEST_F(SortformerDiarizerTest, RefusesWorkBeforeItsModelsAndAfterCleanup) {
    // Deliberately wrong in slot count and frame duration, to see which settings the diarizer
    // replaces.
    auto timelineConfig = DiarizerTimelineConfig::default_(2, 0.01f);
    timelineConfig.onsetThreshold = 0.7f;
    SortformerDiarizer diarizer(SortformerConfig::default_(), timelineConfig);
    // Slots and frame duration are the model's; the rest is the caller's.
    EXPECT_EQ(diarizer.timeline()->config().numSpeakers, 4);
    EXPECT_EQ(diarizer.timeline()->config().frameDurationSeconds, 0.08f);
    EXPECT_EQ(diarizer.timeline()->config().onsetThreshold, 0.7f);
    // The float 0.08f is slightly less than 0.08, so its reciprocal as a double comes out slightly
    // above 12.5. The rate is derived from the float and not rounded.
    EXPECT_EQ(diarizer.modelFrameHz(), 1.0 / static_cast<double>(0.08f));
    EXPECT_NE(diarizer.modelFrameHz(), 12.5);
    EXPECT_EQ(diarizer.targetSampleRate(), 16000);
    EXPECT_EQ(diarizer.numSpeakers(), 4);
    EXPECT_FALSE(diarizer.isAvailable());

    const std::vector<float> audio(20000, 0.01f);
    // Adding audio is accepted without models; the calls that would have to run the model are the
    // ones refused.
    diarizer.addAudio(audio);
    // True for a SortformerError of kind notInitialized. No error or another kind gives false, and
    // an exception of another type escapes and fails the test.
    const auto notInitialized = [](const auto& call) {
        try {
            call();
        } catch (const SortformerError& error) {
            return error.kind() == SortformerError::Kind::notInitialized;
        }
        return false;
    };
    EXPECT_TRUE(notInitialized([&] { diarizer.process(); }));
    EXPECT_TRUE(notInitialized([&] { diarizer.finalizeSession(); }));
    EXPECT_TRUE(notInitialized([&] { diarizer.processComplete(audio, std::nullopt, std::nullopt, true, {}, {}); }));
    EXPECT_TRUE(notInitialized([&] { diarizer.enrollSpeaker(audio, std::nullopt, "Anna", false); }));
    // Empty audio is answered with null and a log line even though there are no models, so this
    // check comes before the one for models.
    EXPECT_EQ(diarizer.enrollSpeaker({}, std::nullopt, "Anna", false), nullptr);
    EXPECT_EQ(count("Failed to enroll speaker named 'Anna' because no speech detected"), 1);

    diarizer.initialize(SortformerModels(SortformerConfig::default_(), model(), 0));
    EXPECT_TRUE(diarizer.isAvailable());
    EXPECT_EQ(count("Sortformer initialized with pre-loaded models"), 1);
    diarizer.cleanup();
    EXPECT_FALSE(diarizer.isAvailable());
    // Cleanup drops the streaming state together with the models.
    EXPECT_TRUE(diarizer.state().meanSilenceEmbedding.empty());
    EXPECT_TRUE(notInitialized([&] { diarizer.process(); }));
}

TEST_F(SortformerDiarizerTest, LogsAModelExportedForAnotherGeometryVerbatim) {
    // Four of the five values equal the default config; fifo_len is 188 where the config has 40,
    // and that alone sets off the message.
    const auto exported = testsupport::FixtureModel("Sortformer")
                              .metadata("chunk_len", "6")
                              .metadata("chunk_left_context", "1")
                              .metadata("chunk_right_context", "7")
                              .metadata("fifo_len", "188")
                              .metadata("spkcache_len", "188")
                              .scripted([](const auto&, auto*) { return testsupport::FixtureModel::Features{}; });
    // The check happens during initialize, so the diarizer can be dropped at once and the empty
    // script never has to answer.
    diarizer(exported);
    EXPECT_EQ(containing("Sortformer config mismatch"),
              std::vector<std::string>{
                  "Sortformer config mismatch \u2014 diarizer config does not match the loaded model. This produces "
                  "incorrect and much slower diarization (issue #726). diarizer(chunkLen=6, leftCtx=1, rightCtx=7, "
                  "fifoLen=40, spkcacheLen=188) vs model(chunkLen=6, leftCtx=1, rightCtx=7, fifoLen=188, "
                  "spkcacheLen=188). Construct SortformerDiarizer with the SortformerConfig matching the model "
                  "variant."});
}

// Chunks run once their right context has arrived; closing the input diarizes every frame left,
// the last partial chunk included, and the input stays closed until a reset.
TEST_F(SortformerDiarizerTest, StreamsChunksAndDiarizesEverythingOnceClosed) {
    auto diarizer = this->diarizer();
    // Closing a session without audio yields nothing, and neither does closing it again.
    EXPECT_EQ(diarizer->finalizeSession(), std::nullopt);
    EXPECT_EQ(diarizer->finalizeSession(), std::nullopt);
    EXPECT_EQ(diarizer->timeline()->numFrames(), 0);
    // The calls above have closed the input, so the audio below would be ignored without a reset.
    diarizer->reset();

    const auto audio = conversation(5).samples();
    // The first chunk needs (6 + 7) * 8 = 104 mel frames. The last one, frame 103, is centred at
    // sample 103 * 160 = 16480, and its 400-sample window reaches up to 16680, one sample more
    // than is given here.
    diarizer->addAudio(slice(audio, 0, 16679));
    EXPECT_EQ(diarizer->process(), std::nullopt);
    const auto first = diarizer->process(slice(audio, 16679, 1), std::nullopt);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->chunkResult.startFrame, 0);
    // The chunk's own 6 frames are final, while the 7 frames of right context may still change.
    EXPECT_EQ(first->chunkResult.finalizedFrameCount, 6);
    EXPECT_EQ(first->chunkResult.tentativeFrameCount, 7);
    // Each further chunk takes 48 mel frames, or 7680 samples, so 40000 samples complete five
    // more. The result begins at frame 6, where the first chunk ended.
    const auto second = diarizer->process(slice(audio, 16680, 40000), std::nullopt);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->chunkResult.startFrame, 6);

    diarizer->addAudio(slice(audio, 56680, audio.size()));
    const auto last = diarizer->finalizeSession();
    ASSERT_TRUE(last);
    // 80000 samples give 501 mel frames, which round up to 63 output frames, including the last
    // partial group of 8.
    EXPECT_EQ(diarizer->numFramesProcessed(), outputFrames(audio.size()));
    EXPECT_EQ(diarizer->timeline()->numFinalizedFrames(), outputFrames(audio.size()));
    EXPECT_EQ(diarizer->timeline()->numTentativeFrames(), 0);
    EXPECT_EQ(diarizer->finalizeSession(), std::nullopt);
    // This call and the addAudio after it both bring audio to a closed input, but the warning is
    // logged once.
    EXPECT_EQ(diarizer->process(audio, std::nullopt), std::nullopt);
    diarizer->addAudio(audio);
    EXPECT_EQ(count("Audio added after finalizeSession is ignored; call reset() to start a new session"), 1);
    EXPECT_EQ(diarizer->numFramesProcessed(), outputFrames(audio.size()));

    diarizer->reset();
    EXPECT_EQ(diarizer->numFramesProcessed(), 0);
    // After the reset the same 16680 samples again complete a first chunk that starts at frame 0.
    const auto again = diarizer->process(slice(audio, 0, 16680), std::nullopt);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->chunkResult.startFrame, 0);

    // Tentative frames left by the last step become final when the input closes with nothing new.
    diarizer->reset();
    // Two chunks are complete at 16680 + 7680 = 24360 samples, and a third would need 32040. The
    // 31928 given here fall 112 short, so 12 frames are final.
    diarizer->process(slice(audio, 0, 16680 + 2 * 7680 - 112), std::nullopt);
    EXPECT_EQ(diarizer->numFramesProcessed(), 12);
    diarizer->finalizeSession();
    // 31928 samples are 201 mel frames, so closing the input takes the count from 12 to 26.
    EXPECT_EQ(diarizer->numFramesProcessed(), outputFrames(16680 + 2 * 7680 - 112));
}

TEST_F(SortformerDiarizerTest, ProcessesWholeRecordingsWithProgressInSamples) {
    auto diarizer = this->diarizer();
    const auto audio = conversation(30).samples();
    // Leaves a streamed session behind that the whole recording has to replace.
    diarizer->process(slice(audio, 0, 40000), std::nullopt);
    std::vector<std::array<std::int64_t, 3>> progress;
    const auto timeline =
        diarizer->processComplete(audio, std::nullopt, std::nullopt, true,
                                  [&](std::int64_t done, std::int64_t total, std::int64_t chunks) {
                                      progress.push_back({done, total, chunks});
                                  },
                                  {});
    EXPECT_EQ(timeline, diarizer->timeline());
    // 480000 samples give 3001 mel frames, and at 48 a chunk this takes 63 chunks, the last with
    // 25 frames.
    ASSERT_EQ(progress.size(), (3001u + 47) / 48);
    EXPECT_EQ(progress.front(), (std::array<std::int64_t, 3>{7680, 480000, 1}));
    // 63 * 7680 would be 483840, so the reported position is capped at the length of the
    // recording.
    EXPECT_EQ(progress.back(), (std::array<std::int64_t, 3>{480000, 480000, 63}));
    for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_EQ(progress[i][2], progress[i - 1][2] + 1);
    // The streamed session is replaced by the recording, every frame of it.
    EXPECT_EQ(diarizer->numFramesProcessed(), outputFrames(audio.size()));
    EXPECT_EQ(timeline->numFinalizedFrames(), outputFrames(audio.size()));
    EXPECT_EQ(timeline->numTentativeFrames(), 0);

    // An empty recording still clears the previous one's frames and segments.
    diarizer->processComplete(std::vector<float>(), std::nullopt, false, true, {}, {});
    EXPECT_EQ(diarizer->numFramesProcessed(), 0);
    EXPECT_EQ(diarizer->timeline()->numFrames(), 0);
    EXPECT_FALSE(diarizer->timeline()->hasSegments());
}

// A stop before a chunk or a failing model keeps what the finished chunks delivered, and the chunk it
// stopped at runs on the next call, so the session's frames never shift.
TEST_F(SortformerDiarizerTest, KeepsFinishedChunksWhenCancelledOrFailing) {
    const auto audio = conversation(12).samples();
    // An undisturbed run of the same audio, as the yardstick for the interrupted one.
    auto reference = diarizer();
    reference->process(audio, std::nullopt);
    reference->finalizeSession();

    // Counts predictions and is captured by reference together with failAt, so both must outlive
    // the diarizer below.
    std::atomic<int> calls = 0;
    std::atomic<int> failAt = 2;
    auto failing = diarizer(testsupport::interceptedModel(
        model(), [&](const testsupport::Features& inputs, const testsupport::Prediction& predict) {
            // The counter moves on even when the call fails, so the retry of the same chunk has a
            // new number and succeeds.
            if (++calls == failAt) throw std::runtime_error("prediction failed");
            return predict(inputs);
        }));
    // The stop is requested before processing starts, so no chunk runs, but the buffered audio
    // stays for the next call.
    std::stop_source stop;
    stop.request_stop();
    failing->addAudio(audio);
    EXPECT_THROW(failing->process(stop.get_token()), CancellationError);
    EXPECT_EQ(failing->numFramesProcessed(), 0);
    // Prediction 1 delivers the first 6 frames and prediction 2 fails; the error reaches the
    // caller unchanged and the finished frames stay.
    EXPECT_THROW(failing->process(), std::runtime_error);
    EXPECT_EQ(failing->numFramesProcessed(), 6);
    EXPECT_EQ(failing->timeline()->numFinalizedFrames(), 6);
    // The counter stands at 2, so predictions 3 and 4 succeed and 5 fails in the middle of the
    // flush.
    failAt = calls + 3;
    EXPECT_THROW(failing->finalizeSession(), std::runtime_error);
    EXPECT_EQ(failing->timeline()->numFinalizedFrames(), failing->numFramesProcessed());
    // A flush that failed can be called again although the input is already closed. It carries on
    // at the chunk that failed, which the comparison with the reference below confirms frame by
    // frame.
    const auto resumed = failing->finalizeSession();
    ASSERT_TRUE(resumed);
    EXPECT_EQ(failing->timeline()->finalizedPredictions(), reference->timeline()->finalizedPredictions());
    EXPECT_EQ(segmentFrames(*failing->timeline()), segmentFrames(*reference->timeline()));

    // A whole recording stopped after its second chunk keeps those two chunks' frames, the second's
    // right context tentative.
    std::stop_source later;
    // The counter is past failAt by now, so predictions succeed and the stop request is what ends
    // the run. Progress is reported after a chunk, so the request made at chunk 2 takes effect
    // before chunk 3.
    EXPECT_THROW(failing->processComplete(audio, std::nullopt, false, true,
                                          [&](std::int64_t, std::int64_t, std::int64_t chunks) {
                                              if (chunks == 2) later.request_stop();
                                          },
                                          later.get_token()),
                 CancellationError);
    // The processed count includes the tentative frames here: 2 * 6 final and 7 of right context
    // make 19.
    EXPECT_EQ(failing->numFramesProcessed(), 19);
    EXPECT_EQ(failing->timeline()->numFinalizedFrames(), 12);
    EXPECT_EQ(failing->timeline()->numTentativeFrames(), 7);
}

// A single turn of one speaker with 0.1 s of silence at either end.
std::vector<float> voice(int speaker, double seconds) {
    CodedSpeakers speakers;
    speakers.turn(speaker, 0.1, seconds - 0.1).length(seconds);
    return speakers.samples();
}

TEST_F(SortformerDiarizerTest, EnrolsNamedVoicesAndKeepsThemForTheNextRecording) {
    auto diarizer = this->diarizer();
    // Half a second is less than the first chunk with its right context needs: 13 frames of 0.08 s
    // are the 1.04 s named in the message.
    EXPECT_EQ(diarizer->enrollSpeaker(voice(0, 0.5), std::nullopt, "Anna", false), nullptr);
    EXPECT_EQ(count("Failed to enroll speaker named 'Anna': not enough audio was provided. Please provide at least "
                    "1.04 seconds of speech."),
              1);
    // Three seconds are long enough to run, but silence activates no speaker slot.
    EXPECT_EQ(diarizer->enrollSpeaker(std::vector<float>(48000, 0.0f), std::nullopt, std::nullopt, false), nullptr);
    EXPECT_EQ(count("Failed to enroll speaker (no name) because no speech detected"), 1);

    const auto anna = diarizer->enrollSpeaker(voice(0, 3), std::nullopt, "Anna", false);
    ASSERT_TRUE(anna);
    EXPECT_EQ(anna->index(), 0);
    EXPECT_EQ(anna->name(), "Anna");
    // Enrolment leaves no segments and no processed frames behind, so a recording starts at frame
    // 0. What stays is the named speaker and the model state, visible in the FIFO.
    EXPECT_FALSE(diarizer->timeline()->hasSegments());
    EXPECT_EQ(diarizer->numFramesProcessed(), 0);
    const auto state = diarizer->state();
    EXPECT_GT(state.fifoLength, 0);
    EXPECT_EQ(count("Enrolled speaker named 'Anna' with 48000 samples (3.0s), spkcache=" +
                    std::to_string(state.spkcacheLength) + ", fifo=" + std::to_string(state.fifoLength)),
              1);
    const auto unnamed = diarizer->enrollSpeaker(voice(1, 2), 16000, std::nullopt, false);
    // The second voice takes the next slot, and a missing name is kept as missing.
    ASSERT_TRUE(unnamed);
    EXPECT_EQ(unnamed->index(), 1);
    EXPECT_EQ(unnamed->name(), std::nullopt);
    EXPECT_EQ(containing("Enrolled speaker (no name) with 32000 samples (2.0s)").size(), 1u);

    // The same voice again under another name: refused, then replacing the name when asked.
    EXPECT_EQ(diarizer->enrollSpeaker(voice(0, 2), std::nullopt, "Bob", false), nullptr);
    EXPECT_EQ(count("Failed to enroll speaker named 'Bob': diarizer matched existing speaker 'Anna' at index 0 and "
                    "overwritingAssignedSpeakerName=false"),
              1);
    EXPECT_EQ(anna->name(), "Anna");
    // The slot keeps its speaker object and just the name changes, so the pointer obtained for
    // Anna now reads Bob.
    const auto bob = diarizer->enrollSpeaker(voice(0, 2), std::nullopt, "Bob", true);
    EXPECT_EQ(bob, anna);
    EXPECT_EQ(anna->name(), "Bob");
    EXPECT_EQ(count("Newly-enrolled speaker named 'Bob' will overwrite the old one named Anna at index 0"), 1);
    const auto enrolled = diarizer->timeline()->speakers();
    EXPECT_EQ(enrolled.size(), 2u);

    // A recording right after the enrolments keeps both speakers; their voices land in their slots.
    diarizer->processComplete(conversation(12).samples(), std::nullopt, std::nullopt, true, {}, {});
    // Pointers are compared, so the enrolled speakers must be the same objects and not merely
    // equal ones. The 12 s conversation has a turn for each of the four voices.
    const auto speakers = diarizer->timeline()->speakers();
    EXPECT_EQ(speakers.at(0), bob);
    EXPECT_EQ(speakers.at(1), unnamed);
    EXPECT_TRUE(bob->hasSegments());
    EXPECT_TRUE(unnamed->hasSegments());

    // Enrolling clears the segments even when it fails; streamed audio makes the enrolments stale.
    EXPECT_EQ(diarizer->enrollSpeaker(voice(2, 0.5), std::nullopt, "Cleo", false), nullptr);
    EXPECT_EQ(count("Trying to enroll a speaker while timeline has segments; timeline will be reset"), 1);
    EXPECT_FALSE(diarizer->timeline()->hasSegments());
    // The recording used all four slots, and clearing the segments does not remove the speakers.
    EXPECT_EQ(diarizer->timeline()->speakers().size(), 4u);
    // Audio added outside an enrolment marks the enrolled state as used up, so the next whole
    // recording starts from scratch and no slot has a name.
    diarizer->addAudio(voice(2, 1));
    diarizer->processComplete(conversation(12).samples(), std::nullopt, std::nullopt, true, {}, {});
    for (const auto& [slot, speaker] : diarizer->timeline()->speakers()) EXPECT_EQ(speaker->name(), std::nullopt);
}

// Three minutes of four coded speakers at 44.1 kHz: streamed in 100 ms pieces, as one recording and
// from a file, every turn lands in its speaker's slot.
TEST_F(SortformerDiarizerTest, DiarizesACodedConversationAlikeStreamedWholeAndFromAFile) {
    const auto speakers = conversation(180);
    const auto audio = speakers.samples(44100);
    auto streaming = diarizer();
    // 4410 samples at 44.1 kHz are 100 ms, far less than a chunk, so many calls just fill the
    // buffer. Each piece is converted from its own rate as it arrives.
    for (std::size_t at = 0; at < audio.size(); at += 4410) {
        streaming->process(slice(audio, at, 4410), 44100);
    }
    streaming->finalizeSession();
    const auto score = DiarizationDER::compute(speakers.reference(), testsupport::timelineHypothesis(*streaming->timeline()), 0.01, 0.08);
    EXPECT_EQ(score.der, 0) << "confusion " << score.confusion << ", miss " << score.miss << ", false alarm "
                            << score.falseAlarm;
    // An error rate of 0 would also allow the speakers to be swapped, so the mapping is checked to
    // be the identity.
    EXPECT_EQ(score.mapping, (std::map<std::string, std::string>{{"0", "0"}, {"1", "1"}, {"2", "2"}, {"3", "3"}}));

    auto whole = diarizer();
    whole->processComplete(audio, 44100, std::nullopt, true, {}, {});
    // Compared by exact frame numbers, so converting the audio in pieces must not shift any
    // segment against converting it in one go.
    EXPECT_EQ(segmentFrames(*whole->timeline()), segmentFrames(*streaming->timeline()));

    const testsupport::TemporaryDirectory folder;
    testsupport::writeAudioFile(folder / "conversation.wav", audio, 1, 44100, testsupport::AudioFileType::wavFloat);
    whole->processComplete(folder / "conversation.wav", std::nullopt, true, {}, {});
    EXPECT_EQ(segmentFrames(*whole->timeline()), segmentFrames(*streaming->timeline()));
}

// Reads the diarizer from a second thread while the test thread feeds it, then checks that nothing
// was lost.
TEST_F(SortformerDiarizerTest, ReadersSeeTheTimelineWhileItStreams) {
    auto diarizer = this->diarizer();
    const auto audio = conversation(8).samples();
    std::atomic<bool> done = false;
    std::thread reader([&] {
        std::int64_t seen = 0;
        while (!done) {
            // The count may repeat between chunks but must not go down while the session runs.
            const auto frames = diarizer->numFramesProcessed();
            EXPECT_GE(frames, seen);
            seen = frames;
            // Each read takes the current set of speakers, whose slot and index must agree even
            // while new slots are being filled.
            for (const auto& [slot, speaker] : diarizer->timeline()->speakers()) EXPECT_EQ(speaker->index(), slot);
            EXPECT_TRUE(diarizer->isAvailable());
        }
    });
    for (std::size_t at = 0; at < audio.size(); at += 1600) diarizer->process(slice(audio, at, 1600), std::nullopt);
    diarizer->finalizeSession();
    // Has to be set before the join, since the reader loops until it sees the flag.
    done = true;
    reader.join();
    EXPECT_EQ(diarizer->numFramesProcessed(), outputFrames(audio.size()));
}

}  // namespace
}  // namespace sonavox
