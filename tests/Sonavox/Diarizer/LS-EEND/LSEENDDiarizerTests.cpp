/*
 * Drives the streaming diarizer from audio samples to named speaker segments, using a coded model
 * in which a tone in a given mel band acts as the voice of one speaker slot. Audio is buffered,
 * fed to the model in chunks of 8000 samples, and the resulting frames, less the model's delay, go
 * to the timeline. The tests follow that path through streaming, finalizing, resetting and whole
 * recordings, then through enrolment, which must keep the model state that belongs to a voice or
 * leave everything untouched. The fixture loads the models once for the suite, and some tests wrap
 * one to record its inputs or make a chosen prediction fail.
 */
#include "Sonavox/Diarizer/LS-EEND/LSEENDDiarizer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <tuple>

#include "Sonavox/Diarizer/LS-EEND/LSEENDError.hpp"
#include "platform/Log/MemoryLogSink.hpp"
#include "tests/support/CodedLSEEND.hpp"
#include "tests/support/InterceptedModel.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

// One second at 8000 Hz, which the model turns into 10 frames of 0.1 s.
constexpr std::size_t samplesPerChunk = 8000;

// The frequency whose tone stands out most in mel band `band` of the coded geometry.
double toneOfBand(int band) {
    AudioMelSpectrogram mel(8000, 23, 256, 80, 200, 0, 1, 1e-10f, AudioMelSpectrogram::LogFloorMode::clamped, true);
    double best = 0, bestMargin = -1e9;
    // Tries tones in steps of 5 Hz and keeps the one with the widest margin between this band and
    // the strongest other band. Choosing by margin and not by loudness matters, because a loud
    // tone that also fills a neighbouring band could be heard as another voice.
    for (double f = 20; f < 1200; f += 5) {
        std::vector<float> tone(2000);
        for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.1f * static_cast<float>(std::sin(2 * M_PI * f * i / 8000));
        const auto frames = mel.computeFlatTransposed(tone, 0, AudioMelSpectrogram::PaddingMode::prePadded);
        double other = -1e9;
        for (int b = 0; b < 23; ++b) {
            // The frames are flattened with 23 values each, so band b of frame 10 is at 10 * 23 +
            // b.
            if (b != band) other = std::max<double>(other, frames.mel[static_cast<std::size_t>(10 * 23 + b)]);
        }
        const double margin = frames.mel[static_cast<std::size_t>(10 * 23 + band)] - other;
        if (margin > bestMargin) bestMargin = margin, best = f;
    }
    return best;
}

// Silence, then the voice of `slot` from `start` to `end` seconds, faded in and out over 20 ms so
// that its edges do not spread over the other voices' bands.
std::vector<float> voice(int slot, double start, double end, double length) {
    constexpr double fadeSeconds = 0.02;
    const double f = toneOfBand(static_cast<int>(testsupport::codedLSEENDVoiceBand(slot)));
    // `end` must not exceed `length`, since the loop writes up to `end` without checking the size.
    std::vector<float> samples(static_cast<std::size_t>(length * 8000), 0.0f);
    for (auto i = static_cast<std::size_t>(start * 8000); i < static_cast<std::size_t>(end * 8000); ++i) {
        // `edge` is the distance to the nearer end of the voice. The fade is 0 at the edge, 0.5
        // after 10 ms and 1 from 20 ms on.
        const double t = static_cast<double>(i) / 8000, edge = std::min(t - start, end - t);
        const double fade = edge >= fadeSeconds ? 1.0 : 0.5 - 0.5 * std::cos(M_PI * edge / fadeSeconds);
        samples[i] = static_cast<float>(0.1 * fade * std::sin(2 * M_PI * f * t));
    }
    return samples;
}

// Shares the loaded models across the suite, keyed by their delay in frames, and gives each test
// its own in-memory log. The static pointers are created and deleted by the suite hooks, so
// nothing here waits for static destruction at program exit.
class LSEENDDiarizerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new testsupport::TemporaryDirectory;
        for (const std::int64_t delay : {2, 3}) {
            compiled_[delay] = new std::shared_ptr<const platform::coreml::MLModel>(platform::coreml::MLModel::load(
                testsupport::codedLSEENDModel(testsupport::codedLSEENDMetadata(delay), false, true).write(folder_->path() / std::to_string(delay))));
        }
    }
    static void TearDownTestSuite() {
        // The models go before the temporary folder they were loaded from.
        for (auto& [delay, model] : compiled_) delete model;
        compiled_.clear();
        delete folder_;
    }
    void TearDown() override { platform::log::setSink(previousSink_); }

    // Only delays 2 and 3 are loaded; at() throws for others.
    static std::shared_ptr<const platform::coreml::MLModel> compiled(std::int64_t delay) { return *compiled_.at(delay); }
    // Each call wraps the shared loaded model in a new LSEENDModel.
    static std::shared_ptr<const LSEENDModel> model(std::int64_t delay = 3) {
        return std::make_shared<LSEENDModel>(compiled(delay));
    }

    std::shared_ptr<platform::log::MemoryLogSink> logs_ = std::make_shared<platform::log::MemoryLogSink>();
    // Members are initialised in order of declaration, so logs_ must stay above this line: the
    // initialiser installs it as the sink and keeps the one it replaced for TearDown to put back.
    std::shared_ptr<platform::log::LogSink> previousSink_ = platform::log::setSink(logs_);

private:
    static testsupport::TemporaryDirectory* folder_;
    static std::map<std::int64_t, std::shared_ptr<const platform::coreml::MLModel>*> compiled_;
};

testsupport::TemporaryDirectory* LSEENDDiarizerTest::folder_ = nullptr;
std::map<std::int64_t, std::shared_ptr<const platform::coreml::MLModel>*> LSEENDDiarizerTest::compiled_;

// False both when the call returns normally and when an LSEENDError of another kind arrives.
// Exceptions of other types pass through and fail the test.
bool notInitialized(const std::function<void()>& call) {
    try {
        call();
    } catch (const LSEENDError& error) {
        return error.kind() == LSEENDError::Kind::notInitialized;
    }
    return false;
}

TEST_F(LSEENDDiarizerTest, RefusesModelWorkUntilAModelIsLoaded) {
    LSEENDDiarizer diarizer;
    EXPECT_FALSE(diarizer.isAvailable());
    EXPECT_EQ(diarizer.targetSampleRate(), std::nullopt);
    EXPECT_EQ(diarizer.timeline()->config().numSpeakers, 1);
    // Empty audio is accepted without a model, while the 100 samples below are refused.
    diarizer.addAudio({}, std::nullopt);
    const std::vector<float> audio(100, 0.1f);
    EXPECT_TRUE(notInitialized([&] { diarizer.addAudio(audio, std::nullopt); }));
    EXPECT_TRUE(notInitialized([&] { diarizer.process(); }));
    EXPECT_TRUE(notInitialized([&] { diarizer.finalizeSession(); }));
    EXPECT_TRUE(notInitialized([&] { diarizer.enrollSpeaker(audio, std::nullopt, "Anna", false); }));
    EXPECT_TRUE(notInitialized([&] { diarizer.processComplete(audio, std::nullopt, std::nullopt, true, {}, {}); }));

    // The model overrides what it determines itself: 2 speakers become 4 and 0.5 s frames become
    // 0.1 s. The threshold of 0.6 is the caller's choice and must survive.
    auto config = DiarizerTimelineConfig::default_(2, 0.5f);
    config.onsetThreshold = 0.6f;
    LSEENDDiarizer loaded(model(), config);
    EXPECT_TRUE(loaded.isAvailable());
    EXPECT_EQ(loaded.targetSampleRate(), 8000);
    EXPECT_EQ(loaded.numSpeakers(), 4);
    // The frame duration is a float widened to double, slightly more than 0.1, so an exact
    // comparison with 10 would fail.
    EXPECT_EQ(loaded.modelFrameHz(), 1.0 / static_cast<double>(0.1f));
    EXPECT_EQ(loaded.timeline()->config().numSpeakers, 4);
    EXPECT_EQ(loaded.timeline()->config().frameDurationSeconds, 0.1f);
    EXPECT_EQ(loaded.timeline()->config().onsetThreshold, 0.6f);
    loaded.process(voice(1, 0.2, 1.5, 2.0), std::nullopt);
    const auto timeline = loaded.timeline();
    loaded.cleanup();
    EXPECT_FALSE(loaded.isAvailable());
    EXPECT_EQ(loaded.numSpeakers(), std::nullopt);
    // cleanup() drops the model but leaves the same timeline object with its results still
    // readable. Loading another model then replaces the timeline, and the old one lives on only
    // through the pointer held here.
    EXPECT_EQ(loaded.timeline(), timeline);
    EXPECT_GT(timeline->numFinalizedFrames(), 0);
    loaded.initialize(model(2));
    EXPECT_TRUE(loaded.isAvailable());
    EXPECT_NE(loaded.timeline(), timeline);
}

// The model lags by convDelay (3) frames: the stream's first chunk gives 7 frames, later ones 10.
TEST_F(LSEENDDiarizerTest, DropsTheModelsDelayOnceAndReportsProgressInSamples) {
    LSEENDDiarizer diarizer(model(3), std::nullopt);
    const auto audio = voice(2, 0.5, 9.0, 12.0);
    // The first chunk needs 48 samples beyond its 8000, so 8047 yield nothing and the next single
    // sample releases it. From then on another 8000 samples complete a chunk.
    EXPECT_EQ(diarizer.process(std::span(audio).first(8047), std::nullopt), std::nullopt);
    const auto first = diarizer.process(std::span(audio).subspan(8047, 1), std::nullopt);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->chunkResult.finalizedFrameCount, 7);
    EXPECT_EQ(first->chunkResult.tentativeFrameCount, 0);
    const auto second = diarizer.process(std::span(audio).subspan(8048, samplesPerChunk), std::nullopt);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->chunkResult.finalizedFrameCount, 10);
    // Two chunks feed 20 frames, and the delay of 3 is taken off once: 7 + 10 = 17.
    EXPECT_EQ(diarizer.numFramesProcessed(), 17);
    EXPECT_EQ(diarizer.framesFedToModel(), 20);

    ASSERT_TRUE(diarizer.finalizeSession());
    const auto frames = diarizer.numFramesProcessed();
    // With no new audio since the last call there is nothing left to finalize.
    EXPECT_EQ(diarizer.finalizeSession(), std::nullopt);
    // Audio after finalizing is still diarized, after what was there and without repeating it.
    const auto segments = diarizer.timeline()->speakers().at(2)->finalizedSegments();
    diarizer.process(std::span(audio).subspan(16048, 3 * samplesPerChunk), std::nullopt);
    // Three further chunks add their full 30 frames, so the delay is not deducted a second time.
    EXPECT_EQ(diarizer.numFramesProcessed(), frames + 30);
    const auto after = diarizer.timeline()->speakers().at(2)->finalizedSegments();
    EXPECT_TRUE(std::equal(segments.begin(), segments.end(), after.begin()));
    diarizer.reset();
    EXPECT_EQ(diarizer.numFramesProcessed(), 0);
    EXPECT_TRUE(diarizer.finalizeSession()) << "a reset opens a new session to finalize";

    std::vector<std::array<std::int64_t, 3>> progress;
    // The 48 extra samples are what the twelfth chunk needs to complete.
    const std::vector<float> twelve(12 * samplesPerChunk + 48, 0.0f);
    diarizer.processComplete(twelve, std::nullopt, false, false,
                             [&](std::int64_t done, std::int64_t total, std::int64_t chunks) {
                                 progress.push_back({done, total, chunks});
                             },
                             {});
    ASSERT_EQ(progress.size(), 12u);
    // After ten chunks 80000 samples are done. The total is 12 * 8000 = 96000 and leaves out the
    // 48 extra samples.
    EXPECT_EQ(progress[9], (std::array<std::int64_t, 3>{80000, 96000, 10}));
    // 12 * 10 - 3 = 117: the last 3 frames stay behind the model's delay, as this call does not
    // finalize.
    EXPECT_EQ(diarizer.numFramesProcessed(), 117);
}

TEST_F(LSEENDDiarizerTest, StreamingAndWholeRecordingsAndFilesAgree) {
    const auto audio = voice(1, 0.3, 2.5, 6.0);
    LSEENDDiarizer streaming(model(), std::nullopt), whole(model(), std::nullopt);
    // Pieces of 800 samples are a tenth of a chunk, so most calls only add to the buffer.
    for (std::size_t at = 0; at < audio.size(); at += 800) {
        streaming.process(std::span(audio).subspan(at, std::min<std::size_t>(800, audio.size() - at)), std::nullopt);
    }
    // Brings out the frames still held back by the delay. The whole-recording call below includes
    // them, and the predictions are compared exactly.
    streaming.finalizeSession();
    whole.processComplete(audio, std::nullopt, std::nullopt, true, {}, {});
    EXPECT_EQ(whole.timeline()->finalizedPredictions(), streaming.timeline()->finalizedPredictions());
    ASSERT_EQ(whole.timeline()->speakers().count(1), 1u);
    const auto segments = whole.timeline()->speakers().at(1)->finalizedSegments();
    ASSERT_FALSE(segments.empty());
    // The tolerance is one and a half frames of 0.1 s.
    EXPECT_NEAR(segments.front().startTime(), 0.3, 0.15);
    EXPECT_ANY_THROW(whole.processComplete(std::filesystem::path("/nonexistent/audio.wav"), std::nullopt, true, {}, {}));
    EXPECT_EQ(whole.numFramesProcessed(), 0) << "the resets happened before the file failed";
}

// Enrolled voices keep the model state that knows them through a following whole recording; an
// unnamed voice cannot take a named slot; a failing enrolment leaves everything as it was.
TEST_F(LSEENDDiarizerTest, EnrolsVoicesAndKeepsThemWithTheirModelState) {
    std::atomic<int> failIn = -1;  // predictions until one fails; -1 never
    std::vector<float> encScales;
    auto watched = testsupport::interceptedModel(
        compiled(3), [&](const testsupport::Features& inputs, const testsupport::Prediction& predict) {
            // Counts down the predictions still allowed: with 1 the first passes and the second
            // throws. The throw leaves the counter at -1, which lets later predictions through,
            // and it comes before the recording, so a failed prediction leaves no entry.
            if (failIn >= 0 && failIn-- == 0) throw std::runtime_error("prediction failed");
            // The first value of this state input tells a fresh stream from a continued one: it is
            // 0 at the start and above 0 once state has been carried over.
            encScales.push_back(static_cast<float>(inputs.at("enc_scale").multiArrayValue()->get(0)));
            return predict(inputs);
        });
    LSEENDDiarizer diarizer(std::make_shared<LSEENDModel>(watched), std::nullopt);
    const auto anna = diarizer.enrollSpeaker(voice(1, 0.2, 2.8, 3.0), std::nullopt, "Anna", false);
    ASSERT_TRUE(anna);
    EXPECT_EQ(anna->index(), 1);
    EXPECT_EQ(anna->name(), "Anna");
    // Enrolment leaves the speaker but no trace of its sample: no segments and no frames counted
    // as fed, so a recording can start from zero.
    EXPECT_FALSE(diarizer.timeline()->hasSegments());
    EXPECT_EQ(diarizer.framesFedToModel(), 0);

    // The same voice unnamed: the named slot is refused, and nothing changes.
    const auto before = diarizer.timeline()->takeSnapshot();
    // A refusal is reported as nullptr, whereas a failing model throws, as the next case shows.
    EXPECT_EQ(diarizer.enrollSpeaker(voice(1, 0.2, 2.8, 3.0), std::nullopt, std::nullopt, false), nullptr);
    EXPECT_EQ(anna->name(), "Anna");
    EXPECT_EQ(diarizer.timeline()->speakers().size(), before.speakers.size());
    EXPECT_EQ(diarizer.timeline()->takeSnapshot().numFinalizedFrames, before.numFinalizedFrames);

    // A failing prediction inside an enrolment restores the stream too.
    failIn = 0;
    EXPECT_THROW(diarizer.enrollSpeaker(voice(2, 0.2, 2.8, 3.0), std::nullopt, "Bob", false), std::runtime_error);
    failIn = -1;
    EXPECT_EQ(diarizer.timeline()->speakers().size(), before.speakers.size());
    EXPECT_FALSE(diarizer.timeline()->hasSegments());
    EXPECT_EQ(diarizer.framesFedToModel(), 0);

    // Drops the values recorded during enrolment, so that front() belongs to the first prediction
    // of the recording.
    encScales.clear();
    // Both recordings are processed with the same arguments, and the timeline decides the outcome.
    // It has no segments yet, so Anna and her state stay; the second time it holds the segments of
    // this recording, so both are dropped.
    diarizer.processComplete(voice(2, 0.5, 2.0, 4.0), std::nullopt, std::nullopt, true, {}, {});
    ASSERT_FALSE(encScales.empty());
    EXPECT_GT(encScales.front(), 0) << "the enrolled voice's model state was kept";
    EXPECT_EQ(diarizer.timeline()->speakers().at(1), anna);
    encScales.clear();
    diarizer.processComplete(voice(2, 0.5, 2.0, 4.0), std::nullopt, std::nullopt, true, {}, {});
    EXPECT_EQ(encScales.front(), 0) << "segments existed, so the speakers and their state went";
    for (const auto& [slot, speaker] : diarizer.timeline()->speakers()) {
        EXPECT_NE(speaker, anna);
        EXPECT_EQ(speaker->name(), std::nullopt);
    }

    // A chunk failing mid-step: the chunk before it still reaches the timeline.
    diarizer.reset();
    // 3.1 s is 24800 samples, enough for several chunks in one process() call.
    diarizer.addAudio(voice(1, 0.2, 2.8, 3.1), std::nullopt);
    failIn = 1;
    EXPECT_THROW(diarizer.process(), std::runtime_error);
    // The first chunk gives 10 - 3 = 7 frames. The count fed to the model is already 20, as it
    // includes the second chunk, which failed.
    EXPECT_EQ(diarizer.numFramesProcessed(), 7);
    EXPECT_EQ(diarizer.framesFedToModel(), 20);
}

// Two voices enrolled one after the other go into two slots under their names: a sample with more
// of Anna than of Bob still gives Bob the slot no one has yet. A recording of both then finds each
// voice under its own name, and no one else.
TEST_F(LSEENDDiarizerTest, TwoVoicesEnrolIntoTwoSlotsAndAreFoundThere) {
    // Adds two recordings sample by sample; `b` must be at least as long as `a`.
    const auto mixed = [](std::vector<float> a, const std::vector<float>& b) {
        for (std::size_t i = 0; i < a.size(); ++i) a[i] += b[i];
        return a;
    };
    LSEENDDiarizer diarizer(model(), std::nullopt);
    const auto anna = diarizer.enrollSpeaker(voice(1, 0.2, 2.8, 3.0), std::nullopt, "Anna", false);
    ASSERT_TRUE(anna);
    // The sample holds 1.8 s of Anna and 0.6 s of Bob, so choosing the slot by amount of speech
    // alone would pick Anna's.
    const auto bob = diarizer.enrollSpeaker(mixed(voice(1, 0.2, 2.0, 3.0), voice(2, 2.2, 2.8, 3.0)), std::nullopt, "Bob", false);
    ASSERT_TRUE(bob);
    EXPECT_EQ(anna->index(), 1);
    EXPECT_EQ(bob->index(), 2);
    EXPECT_EQ(anna->name(), "Anna");
    EXPECT_EQ(bob->name(), "Bob");

    diarizer.processComplete(mixed(voice(1, 0.5, 2.0, 6.0), voice(2, 3.0, 4.5, 6.0)), std::nullopt, std::nullopt, true, {}, {});
    std::map<std::string, std::vector<DiarizerSegment>> byName;
    for (const auto& [slot, speaker] : diarizer.timeline()->speakers()) {
        // An unnamed speaker gets a key of its own, so an unexpected third voice makes the size
        // check below fail instead of going unnoticed.
        byName[speaker->name().value_or("slot " + std::to_string(slot))] = speaker->finalizedSegments();
    }
    ASSERT_EQ(byName.size(), 2u) << "only Anna and Bob speak";
    for (const auto& [name, start, end] : {std::tuple{"Anna", 0.5, 2.0}, {"Bob", 3.0, 4.5}}) {
        const auto& segments = byName[name];
        // Exactly one segment each: the voice must be neither split nor found in the other's part
        // of the recording.
        ASSERT_EQ(segments.size(), 1u) << name;
        EXPECT_NEAR(segments[0].startTime(), start, 0.15) << name;
        EXPECT_NEAR(segments[0].endTime(), end, 0.15) << name;
    }
}

// An enrolment refused (the voice's slot is named), finding no speech, or failing leaves the
// stream as it was: the model is fed the same features and state afterwards as without it, and
// the speakers keep their names.
TEST_F(LSEENDDiarizerTest, AnEnrolmentThatComesToNothingLeavesTheModelStreamAsItWas) {
    std::atomic<int> failIn = -1;  // predictions until one fails; -1 never
    // One entry per prediction: the features followed by four state inputs, so that a change in
    // either the audio fed or the state carried over makes the lists differ.
    std::vector<std::vector<float>> fed;
    auto watched = testsupport::interceptedModel(
        compiled(3), [&](const testsupport::Features& inputs, const testsupport::Prediction& predict) {
            if (failIn >= 0 && failIn-- == 0) throw std::runtime_error("prediction failed");
            auto seen = inputs.at("features").multiArrayValue()->floats();
            for (const auto* state : {"enc_scale", "enc_kv", "cnn_window", "dec_scale"}) {
                const auto values = inputs.at(state).multiArrayValue()->floats();
                seen.insert(seen.end(), values.begin(), values.end());
            }
            fed.push_back(std::move(seen));
            return predict(inputs);
        });
    // Runs a fixed session with `between` inserted in the middle, and returns what the model was
    // fed afterwards, the predictions and the speaker names. The session is otherwise identical,
    // so any difference from the plain run comes from `between`.
    const auto streamAfter = [&](const std::function<void(LSEENDDiarizer&)>& between) {
        LSEENDDiarizer diarizer(std::make_shared<LSEENDModel>(watched), std::nullopt);
        EXPECT_TRUE(diarizer.enrollSpeaker(voice(1, 0.2, 2.8, 3.0), std::nullopt, "Anna", false));
        diarizer.process(voice(2, 0.3, 1.6, 2.0), std::nullopt);
        between(diarizer);
        // Forgets the inputs of the enrolments and of the first part; only what follows `between`
        // is compared.
        fed.clear();
        diarizer.process(voice(2, 0.0, 1.5, 3.0), std::nullopt);
        diarizer.finalizeSession();
        std::map<std::int64_t, std::optional<std::string>> names;
        for (const auto& [slot, speaker] : diarizer.timeline()->speakers()) names[slot] = speaker->name();
        return std::tuple{fed, diarizer.timeline()->finalizedPredictions(), names};
    };
    const auto plain = streamAfter([](LSEENDDiarizer&) {});
    // Without any recorded input the comparisons below would hold for the wrong reason.
    ASSERT_FALSE(std::get<0>(plain).empty());
    EXPECT_EQ(std::get<2>(plain).at(1), "Anna");
    EXPECT_EQ(streamAfter([](LSEENDDiarizer& diarizer) {
                  // The voice belongs to slot 1, which already carries Anna's name, so the new
                  // name is refused and hers must remain.
                  EXPECT_EQ(diarizer.enrollSpeaker(voice(1, 0.2, 2.8, 3.0), std::nullopt, "Carl", false), nullptr);
              }),
              plain);
    EXPECT_EQ(streamAfter([](LSEENDDiarizer& diarizer) {
                  // Three seconds of silence, in which no slot is found speaking.
                  EXPECT_EQ(diarizer.enrollSpeaker(std::vector<float>(24000, 0.0f), std::nullopt, "Carl", false), nullptr);
              }),
              plain);
    EXPECT_EQ(streamAfter([&](LSEENDDiarizer& diarizer) {
                  // Two predictions succeed before the third throws, so the enrolment has already
                  // moved the model state on and must put it back.
                  failIn = 2;
                  EXPECT_THROW(diarizer.enrollSpeaker(voice(3, 0.2, 2.8, 3.0), std::nullopt, "Carl", false), std::runtime_error);
                  failIn = -1;
              }),
              plain);
}

}  // namespace
}  // namespace sonavox
