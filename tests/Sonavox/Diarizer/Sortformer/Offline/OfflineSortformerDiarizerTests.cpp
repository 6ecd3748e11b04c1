/*
 * Tests offline diarization from audio samples to a finished timeline, and the stitcher that
 * matches speakers between windows. Audio becomes mel frames, which are cut into windows of up to
 * 3072 with an optional overlap; each window yields one row of four speaker values per 8 mel
 * frames, and rows shared by two windows are averaged. A recording model makes the cutting and
 * averaging visible through window numbers, while coded speakers check that a model which permutes
 * its speakers still ends in one consistent order. Models must be initialized before any
 * processing, even of empty audio.
 */
#include "Sonavox/Diarizer/Sortformer/Offline/OfflineSortformerDiarizer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Sonavox/Diarizer/DiarizationDER.hpp"
#include "Sonavox/Diarizer/Sortformer/Offline/SortformerSpeakerStitcher.hpp"
#include "Sonavox/Diarizer/Sortformer/SortformerError.hpp"
#include "platform/Log/MemoryLogSink.hpp"
#include "tests/support/AudioFixtures.hpp"
#include "tests/support/CodedOfflineSortformer.hpp"
#include "tests/support/CodedSpeakers.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/TimelineHypothesis.hpp"

namespace sonavox {
namespace {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using Features = testsupport::FixtureModel::Features;
using testsupport::CodedSpeakers;

// Samples giving `melFrames` centred mel frames: (N + 112) / 160 + 1 = melFrames.
std::vector<float> audioOfFrames(std::int64_t melFrames) {
    // For 101 frames this gives 16000 - 112 = 15888 samples, and (15888 + 112) / 160 + 1 is 101
    // again.
    return std::vector<float>(static_cast<std::size_t>((melFrames - 1) * 160 - 112), 0.01f);
}

// A diarizer whose model records each window's valid mel frames and answers `outputFrames` rows of
// (window number + 1) for speaker 0 and 0 for the others.
struct RecordingDiarizer {
    // Also serves as the window counter. The model's script keeps a pointer to this object, so a
    // RecordingDiarizer must not be copied or moved.
    std::vector<std::int64_t> lengths;
    OfflineSortformerDiarizer diarizer;

    explicit RecordingDiarizer(std::int64_t overlap, std::int64_t outputFrames = 384)
        : diarizer(OfflineSortformerConfig(ModelNames::Sortformer::ModelPrecision::fp16, overlap)) {
        auto model =
            testsupport::codedOfflineSortformerModel({.outputFrames = outputFrames})
                .scripted([this, outputFrames](const Features& inputs, auto*) {
                    // The length is recorded before the answer is filled, so size() is already 1
                    // for the first window.
                    lengths.push_back(static_cast<std::int64_t>(inputs.at("mel_length").multiArrayValue()->get(0)));
                    auto preds = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, outputFrames, 4},
                                                                MLMultiArrayDataType::float32);
                    for (std::int64_t f = 0; f < outputFrames; ++f) {
                        // Rows hold four speakers each, so f * 4 is speaker 0 of frame f.
                        preds->set(f * 4, static_cast<double>(lengths.size()));
                    }
                    return Features{{"speaker_preds", preds}};
                });
        // Built from the diarizer's own config, so that models and diarizer agree on the overlap.
        diarizer.initialize(OfflineSortformerModels(diarizer.config(), std::move(model), 0));
    }
};

std::vector<float> speakerZero(const DiarizerTimeline& timeline) {
    std::vector<float> values;
    for (std::int64_t f = 0; f < timeline.numFrames(); ++f) values.push_back(timeline.probability(0, f));
    return values;
}

TEST(OfflineSortformerDiarizer, CutsOverlappingWindowsAndAveragesTheSharedFrames) {
    const auto log = std::make_shared<platform::log::MemoryLogSink>();
    // The previous sink is kept, to be put back once the log checks are over.
    const auto previous = platform::log::setSink(log);
    struct Case {
        std::int64_t melFrames, overlap;
        std::vector<std::int64_t> lengths;
        std::int64_t frames;
    };
    // The overlap counts output frames of 8 mel frames, so 100 gives a hop of 3072 - 800 = 2272.
    // For 6001 frames the windows start at 0, 2272 and 4544, and the last holds 6001 - 4544 =
    // 1457. A window shorter than 3072 ends the run, which is why 3071 frames need one window and
    // 3072 need two. A negative overlap acts like 0. Output frames round up: 6001 / 8 gives 751.
    const std::vector<Case> cases = {
        {101, 100, {101}, 13},                 // 1 s
        {3071, 100, {3071}, 384},              // below a window: one window
        {3072, 100, {3072, 800}, 384},         // a full window, then 800 frames from 2272
        {6001, 100, {3072, 3072, 1457}, 751},  // 60 s
        {6001, 0, {3072, 2929}, 751},          // abutting windows: hop 3072
        {6001, -5, {3072, 2929}, 751},
    };
    for (const auto& c : cases) {
        RecordingDiarizer recording(c.overlap);
        const auto timeline = recording.diarizer.processComplete(audioOfFrames(c.melFrames));
        EXPECT_EQ(recording.lengths, c.lengths) << c.melFrames << " frames, overlap " << c.overlap;
        EXPECT_EQ(timeline->numFrames(), c.frames);
        EXPECT_EQ(log->messagesContaining("Offline diarization: " + std::to_string(c.lengths.size()) + " window(s), " +
                                          std::to_string(c.frames) + " frames")
                      .size(),
                  1u);
        log->clear();
    }
    // 3072 frames: output frames 284-383 hold (1 + 2) / 2, the rest window 1's 1.
    RecordingDiarizer shared(100);
    // The second window starts at mel frame 2272, which is output frame 2272 / 8 = 284.
    const auto values = speakerZero(*shared.diarizer.processComplete(audioOfFrames(3072)));
    EXPECT_EQ(values[283], 1.0f);
    EXPECT_EQ(values[284], 1.5f);
    EXPECT_EQ(values[383], 1.5f);
    // Overlap 1000 is 383: a hop of 8 mel frames, most frames averaged many times; a frame covered by
    // windows 1, 2 and 3 holds ((1 + 2) / 2 + 3) / 2.
    RecordingDiarizer dense(1000);
    const auto many = speakerZero(*dense.diarizer.processComplete(audioOfFrames(3072 + 16)));
    EXPECT_EQ(dense.lengths, (std::vector<std::int64_t>{3072, 3072, 3072, 3064}));
    // With a hop of 8 mel frames, windows 1, 2 and 3 start at output frames 0, 1 and 2. Frame 0 is
    // therefore seen by window 1 alone, and frame 2 by three windows: (1.5 + 3) / 2 = 2.25. Each
    // new window weighs as much as all earlier ones together.
    EXPECT_EQ(many[0], 1.0f);
    EXPECT_EQ(many[2], 2.25f);
    platform::log::setSink(previous);

    // A model output shorter than the window's frames is refused, naming both counts.
    RecordingDiarizer shortOutput(100, 100);
    // The window covers 384 output frames, so 384 * 4 = 1536 values are needed, while the model
    // answers 100 * 4 = 400.
    try {
        shortOutput.diarizer.processComplete(audioOfFrames(3072));
        ADD_FAILURE() << "no error";
    } catch (const SortformerError& error) {
        EXPECT_STREQ(error.what(), "Inference failed: speaker_preds holds 400 values, the window needs 1536");
    }
}

TEST(SortformerSpeakerStitcher, MatchesWindowSpeakersToResultSpeakers) {
    // One-hot row: speaker k is fully active among K speakers, so agreement simply counts the
    // frames where two speakers coincide.
    const auto e = [](int k, int K = 3) {
        std::vector<float> row(K, 0.0f);
        row[k] = 1;
        return row;
    };
    const auto frames = [](const std::vector<std::vector<float>>& rows) {
        std::vector<float> values;
        for (const auto& row : rows) values.insert(values.end(), row.begin(), row.end());
        return values;
    };
    // Agreement of result j with window k on (0,1), (1,2), (2,0), (0,2), (1,1): assignments 120 and
    // 210 tie at 3; 120 comes first in swap order (012, 021, 102, 120, 210, 201).
    const auto global = frames({e(0), e(1), e(2), e(0), e(1)});
    const auto window = frames({e(1), e(2), e(0), e(2), e(1)});
    // The answer is indexed by window speaker and holds the result speaker, the inverse of the
    // assignment. Assignment 120 pairs result 0 with window 1, 1 with 2 and 2 with 0, so window
    // speakers 0, 1 and 2 go to results 2, 0 and 1.
    EXPECT_EQ(SortformerSpeakerStitcher::alignment(global, window, 5, 3), (std::vector<std::int64_t>{2, 0, 1}));
    // Window 0 matches result 2 and window 2 result 0.
    const auto swapped = frames({e(2, 4), e(1, 4), e(0, 4), e(3, 4)});
    const auto plain = frames({e(0, 4), e(1, 4), e(2, 4), e(3, 4)});
    EXPECT_EQ(SortformerSpeakerStitcher::alignment(swapped, plain, 4, 4), (std::vector<std::int64_t>{2, 1, 0, 3}));
    // Ties keep the identity; too few values, no frames and no speakers too.
    EXPECT_EQ(SortformerSpeakerStitcher::alignment(frames({e(0), e(0)}), frames({e(1), e(2)}), 2, 3),
              (std::vector<std::int64_t>{1, 0, 2}));
    // With equal values throughout, each assignment scores the same, and the identity comes first
    // in the search order.
    EXPECT_EQ(SortformerSpeakerStitcher::alignment(std::vector<float>(6, 1.0f), std::vector<float>(6, 1.0f), 2, 3),
              (std::vector<std::int64_t>{0, 1, 2}));
    // Six frames of three speakers need 18 values, but there are 15.
    EXPECT_EQ(SortformerSpeakerStitcher::alignment(global, window, 6, 3), (std::vector<std::int64_t>{0, 1, 2}));
    EXPECT_EQ(SortformerSpeakerStitcher::alignment(global, window, 0, 3), (std::vector<std::int64_t>{0, 1, 2}));
    EXPECT_TRUE(SortformerSpeakerStitcher::alignment(global, window, 5, 0).empty());
    // A NaN score never wins; a zero result value contributes nothing, even against NaN.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The identity scores NaN + 0, the swap 1 + 1.
    EXPECT_EQ(
        SortformerSpeakerStitcher::alignment(std::vector<float>{1, 0, 0, 1}, std::vector<float>{nan, 1, 1, 0}, 2, 2),
        (std::vector<std::int64_t>{1, 0}));
    // The identity scores 1 from speaker 1, because the zero of result 0 skips the NaN; the swap
    // multiplies 1 by NaN.
    EXPECT_EQ(SortformerSpeakerStitcher::alignment(std::vector<float>{0, 1}, std::vector<float>{nan, 1}, 1, 2),
              (std::vector<std::int64_t>{0, 1}));
}

TEST(OfflineSortformerDiarizer, RefusesWorkWithoutModelsAndTimelinesOfAnotherWidth) {
    OfflineSortformerDiarizer diarizer(OfflineSortformerConfig::offlineV2_1());
    EXPECT_FALSE(diarizer.isAvailable());
    EXPECT_THROW(diarizer.processComplete(std::vector<float>{}), SortformerError);  // also for empty input
    EXPECT_EQ(diarizer.timelineConfig(), DiarizerTimelineConfig::default_(4, 0.08f));
    // The model has four speaker slots, so a timeline of two is refused at construction.
    EXPECT_THROW(
        OfflineSortformerDiarizer(OfflineSortformerConfig::offlineV2_1(), DiarizerTimelineConfig::default_(2, 0.08f)),
        std::invalid_argument);
    const testsupport::TemporaryDirectory folder;
    diarizer.initialize(testsupport::codedOfflineSortformerModel().write(folder.path()),
                        platform::coreml::MLComputeUnits::cpuOnly);
    EXPECT_TRUE(diarizer.isAvailable());
    // Once models are present, empty audio is valid input and gives an empty timeline.
    const auto empty = diarizer.processComplete({}, 44100.0);
    EXPECT_EQ(empty->numFrames(), 0);
    EXPECT_EQ(empty->config(), diarizer.timelineConfig());
}

TEST(OfflineSortformerDiarizer, StitchesPermutedWindowsIntoOneSpeakerOrder) {
    CodedSpeakers speakers;
    // Turns start every 2.7 s and last 2.2 s, and the loop ends early enough for the last one to
    // fit.
    for (double at = 0.3; at + 2.5 < 180; at += 2.7) {
        // at / 2.7 is the turn's number plus about 0.11, so the cut to int does not hang on
        // rounding.
        const int turn = static_cast<int>(at / 2.7);
        speakers.turn(turn % 4, at, at + 2.2);
        // Adds half a second in which two speakers are active at once.
        if (turn % 3 == 2) speakers.turn((turn + 1) % 4, at + 1.7, at + 2.2);
    }
    speakers.length(180);
    const auto audio = speakers.samples(44100);
    const testsupport::TemporaryDirectory folder;
    OfflineSortformerDiarizer diarizer(OfflineSortformerConfig::offlineV2_1());
    // Three minutes are about 18000 mel frames, at least six windows of 3072, so any speaker order
    // not undone between windows would show as confusion.
    diarizer.initialize(testsupport::codedOfflineSortformerModel({.permuted = true}).write(folder.path()),
                        platform::coreml::MLComputeUnits::all);
    const auto timeline = diarizer.processComplete(audio, 44100.0);
    const auto score = DiarizationDER::compute(speakers.reference(), testsupport::timelineHypothesis(*timeline), 0.01, 0.08);
    EXPECT_EQ(score.der, 0) << "confusion " << score.confusion << ", miss " << score.miss << ", false alarm "
                            << score.falseAlarm;

    // The same recording from a float WAV file at 44.1 kHz.
    const auto file = folder / "conversation.wav";
    testsupport::writeAudioFile(file, audio, 1, 44100, testsupport::AudioFileType::wavFloat);
    const auto fromFile = diarizer.processComplete(file);
    EXPECT_EQ(testsupport::timelineHypothesis(*fromFile), testsupport::timelineHypothesis(*timeline));
}

}  // namespace
}  // namespace sonavox
