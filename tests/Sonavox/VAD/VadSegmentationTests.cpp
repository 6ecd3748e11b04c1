/*
 * Tests how speech probabilities, one per chunk of 4096 samples, become padded time segments. Most
 * tests feed invented probabilities straight into the segmentation and compare sample positions;
 * the last one runs real samples through a scripted model first. Speech starts at a chunk that
 * reaches the start threshold and ends where a long enough pause below the negative threshold
 * began. Segments that are too short are dropped, those that grow too long are split, and padding
 * is added to what remains.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Sonavox/VAD/VadManager.hpp"
#include "tests/support/ScriptedVadModel.hpp"

namespace sonavox {
namespace {

using Range = std::pair<std::int64_t, std::int64_t>;
using testsupport::ScriptedVadModel;
using testsupport::scriptedChunk;

std::vector<VadResult> resultsOf(const std::vector<float>& probabilities) {
    std::vector<VadResult> results;
    // The voice flag stays false even for 0.9, so the segments expected below must come from the
    // probability alone.
    for (const float probability : probabilities) results.push_back({probability, false, 0, VadState::initial()});
    return results;
}

// `count` copies of `probability`, followed by `rest`.
std::vector<float> repeated(float probability, std::size_t count, std::vector<float> rest = {}) {
    std::vector<float> values(count, probability);
    values.insert(values.end(), rest.begin(), rest.end());
    return values;
}

class VadSegmentationTest : public ::testing::Test {
protected:
    // Segments of a recording of `total` samples (by default, whole chunks) in samples.
    std::vector<Range> ranges(const std::vector<float>& probabilities, const VadSegmentationConfig& config = {},
                              std::int64_t total = -1) {
        // A negative total stands for whole chunks. Tests pass their own total when the recording
        // ends inside the last chunk.
        if (total < 0) total = static_cast<std::int64_t>(probabilities.size()) * 4096;
        std::vector<Range> found;
        for (const auto& segment : manager_.segmentSpeech(resultsOf(probabilities), total, config)) {
            // Segments are given in seconds; rounding after the multiplication absorbs
            // floating-point error, so positions compare as whole samples.
            found.emplace_back(std::llround(segment.startTime * 16000), std::llround(segment.endTime * 16000));
        }
        return found;
    }

    // Segmentation runs on the results alone: no model is needed.
    VadManager manager_{false, VadConfig::default_()};
};

TEST(VadSegmentationConfig, DefaultsThresholdsAndValidation) {
    const auto config = VadSegmentationConfig::default_();
    EXPECT_EQ(config.minSpeechDuration, 0.15);
    EXPECT_EQ(config.minSilenceDuration, 0.75);
    EXPECT_EQ(config.maxSpeechDuration, 14.0);
    EXPECT_EQ(config.speechPadding, 0.1);
    EXPECT_EQ(config.silenceThresholdForSplit, 0.3f);
    EXPECT_FALSE(config.negativeThreshold);
    EXPECT_EQ(config.negativeThresholdOffset, 0.15f);
    EXPECT_EQ(config.minSilenceAtMaxSpeech, 0.098);
    EXPECT_TRUE(config.useMaxPossibleSilenceAtMaxSpeech);

    // Without an explicit value the negative threshold is the threshold minus the offset, but at
    // least 0.01: 0.85 gives 0.70, while 0.1 - 0.15 would be negative and gives 0.01.
    EXPECT_NEAR(config.effectiveNegativeThreshold(0.85f), 0.70f, 1e-6f);
    EXPECT_EQ(config.effectiveNegativeThreshold(0.16f), 0.01f);
    EXPECT_EQ(config.effectiveNegativeThreshold(0.1f), 0.01f);
    auto explicitNegative = config;
    explicitNegative.negativeThreshold = 0.3f;
    EXPECT_EQ(explicitNegative.effectiveNegativeThreshold(0.85f), 0.3f);

    const auto make = [](double minSpeech, double minSilence, double maxSpeech, double padding, float split,
                         std::optional<float> negative, float offset, double minSilenceAtMax) {
        return VadSegmentationConfig(minSpeech, minSilence, maxSpeech, padding, split, negative, offset, minSilenceAtMax, false);
    };
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::nan("");
    // The limits themselves are allowed: zero durations, an unlimited maximum length and a
    // negative threshold of 1.
    EXPECT_NO_THROW(make(0, 0, inf, 0, 0, 1.0f, 0, 0));
    EXPECT_EQ(make(0.2, 0.5, 3, 0.05, 0.25, 0.4f, 0.1f, 0.2).minSilenceDuration, 0.5);
    // Each call below spoils one argument. NaN has cases of its own because it compares false with
    // every number, so a plain check for "less than zero" would let it through.
    EXPECT_THROW(make(-0.1, 0.5, 14, 0.1, 0.3, {}, 0.15f, 0.098), std::invalid_argument);
    EXPECT_THROW(make(0.1, nan, 14, 0.1, 0.3, {}, 0.15f, 0.098), std::invalid_argument);
    EXPECT_THROW(make(0.1, 0.5, 0, 0.1, 0.3, {}, 0.15f, 0.098), std::invalid_argument);
    EXPECT_THROW(make(0.1, 0.5, nan, 0.1, 0.3, {}, 0.15f, 0.098), std::invalid_argument);
    EXPECT_THROW(make(0.1, 0.5, 14, -1, 0.3, {}, 0.15f, 0.098), std::invalid_argument);
    EXPECT_THROW(make(0.1, 0.5, 14, 0.1, 1.5f, {}, 0.15f, 0.098), std::invalid_argument);
    EXPECT_THROW(make(0.1, 0.5, 14, 0.1, 0.3, std::nanf(""), 0.15f, 0.098), std::invalid_argument);
    EXPECT_THROW(make(0.1, 0.5, 14, 0.1, 0.3, {}, -0.15f, 0.098), std::invalid_argument);
    EXPECT_THROW(make(0.1, 0.5, 14, 0.1, 0.3, {}, 0.15f, -0.098), std::invalid_argument);
}

TEST(VadSegment, DurationAndTruncatedSamplePositions) {
    const VadSegment segment{0.1, 0.25};
    EXPECT_DOUBLE_EQ(segment.duration(), 0.15);
    EXPECT_EQ(segment.startSample(16000), 1600);
    EXPECT_EQ(segment.endSample(16000), 4000);
    EXPECT_EQ(segment.sampleCount(16000), 2400);
    // Both ends are truncated before subtracting: 0.96 becomes 0 and 3.04 becomes 3, which gives 3
    // samples. Truncating the duration of 2.08 samples would give 2.
    EXPECT_EQ((VadSegment{0.00006, 0.00019}.sampleCount(16000)), 3);
}

TEST_F(VadSegmentationTest, NothingToSegment) {
    EXPECT_TRUE(manager_.segmentSpeech({}, 4096, {}).empty());
    EXPECT_TRUE(manager_.segmentSpeech(resultsOf({0.9f}), 0, {}).empty());
    // All three values lie below the start threshold of 0.85, so no segment opens.
    EXPECT_TRUE(ranges({0.1f, 0.8f, 0.5f}).empty());
}

TEST_F(VadSegmentationTest, SegmentsStartEndAndArePadded) {
    VadSegmentationConfig noSilence;
    noSilence.minSilenceDuration = 0;
    VadSegmentationConfig widePadding = noSilence;
    widePadding.speechPadding = 0.3;
    VadSegmentationConfig negative;
    negative.negativeThreshold = 0.3f;

    struct Case {
        const char* name;
        std::vector<float> probabilities;
        VadSegmentationConfig config;
        std::vector<Range> expected;
    };
    // S is the start threshold (0.85 by default) and N the negative one (0.70). The default pause
    // of 0.75 s is 12,000 samples, measured from its first chunk to the start of the current one,
    // so a pause from 4096 is long enough at chunk 4 (16384 - 4096 = 12288) but not at chunk 3.
    // Padding is 1600 samples. With 4800 on each side a gap of 4096 is too narrow and is halved:
    // 8192 + 2048 = 10240.
    const std::vector<Case> cases{
        {"one speech chunk, padding clamped", {0.9f}, {}, {{0, 4096}}},
        {"starts at the first chunk at or above S", {0.1f, 0.85f, 0.9f}, {}, {{4096 - 1600, 12288}}},
        {"0.75 neither ends speech nor starts a pause", repeated(0.9f, 1, {0.75f, 0.1f, 0.1f, 0.1f, 0.1f}), {},
         {{0, 8192 + 1600}}},
        {"0.6 starts a pause at its first sample", repeated(0.9f, 1, {0.6f, 0.1f, 0.1f, 0.1f}), {},
         {{0, 4096 + 1600}}},
        {"the pause must last 0.75 s from its start", repeated(0.9f, 1, {0.1f, 0.1f, 0.1f}), {}, {{0, 16384}}},
        {"and end below N", repeated(0.9f, 1, {0.1f, 0.1f, 0.1f, 0.75f, 0.1f, 0.9f}), {},
         {{0, 4096 + 1600}, {24576 - 1600, 28672}}},
        {"default padding on both sides of a gap", {0.9f, 0.9f, 0.1f, 0.9f, 0.9f}, noSilence,
         {{0, 8192 + 1600}, {12288 - 1600, 20480}}},
        {"a narrow gap is shared", {0.9f, 0.9f, 0.1f, 0.9f, 0.9f}, widePadding, {{0, 10240}, {10240, 20480}}},
        {"negative threshold 0.3 makes S 0.45", {0.46f, 0.31f, 0.44f, 0.29f}, [&] { auto c = negative; c.minSilenceDuration = 0; return c; }(),
         {{0, 12288 + 1600}}},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(ranges(testCase.probabilities, testCase.config), testCase.expected) << testCase.name;
    }
}

TEST_F(VadSegmentationTest, SegmentsShorterThanTheMinimumSpeechAreDropped) {
    // The minimum of 0.15 s is 2400 samples and is inclusive, so one sample less drops the
    // segment.
    EXPECT_EQ(ranges({0.1f, 0.9f}, {}, 4096 + 2400), (std::vector<Range>{{4096 - 1600, 6496}}));
    EXPECT_TRUE(ranges({0.1f, 0.9f}, {}, 4096 + 2399).empty());

    VadSegmentationConfig longMinimum;
    longMinimum.minSpeechDuration = 0.3;
    // The length is checked before padding: one chunk of 4096 is below the 4800 required, although
    // its padded length of 5696 would pass.
    EXPECT_TRUE(ranges(repeated(0.9f, 1, {0.1f, 0.1f, 0.1f, 0.1f}), longMinimum).empty());
    EXPECT_EQ(ranges(repeated(0.9f, 2, {0.1f, 0.1f, 0.1f, 0.1f}), longMinimum), (std::vector<Range>{{0, 8192 + 1600}}));
}

TEST_F(VadSegmentationTest, ContinuousSpeechIsCutHardAtTheMaximumLength) {
    const auto speech = repeated(0.95f, 118);
    // 14 s are 224,000 samples; less one chunk and padding on both sides, 216,704 remain. Chunk 53
    // at 217,088 is the first beyond that, so the segment ends there. The cutting chunk itself
    // starts nothing, and speech resumes at chunk 54, or 221,184.
    EXPECT_EQ(ranges(speech, {}, 480000),
              (std::vector<Range>{{0, 217088 + 1600}, {221184 - 1600, 438272 + 1600}, {442368 - 1600, 480000}}));

    VadSegmentationConfig unlimited;
    unlimited.maxSpeechDuration = std::numeric_limits<double>::infinity();
    EXPECT_EQ(ranges(speech, unlimited, 480000), (std::vector<Range>{{0, 480000}}));
}

TEST_F(VadSegmentationTest, LongSegmentsSplitInsideARememberedPause) {
    // Maximum speech 3 s: 48,000 − 4,096 − 3,200 = 40,704 samples, exceeded at chunk 10 (40,960).
    // Pauses: chunk 2 (lowest 0.5), chunks 5-6 (lowest 0.6, the longest), chunk 8 (lowest `lastPause`);
    // chunks 10 to 13 are `tail`.
    const auto speech = [](float lastPause, float tail = 0.9f) {
        return std::vector<float>{0.9f, 0.9f, 0.5f, 0.9f, 0.9f, 0.6f, 0.65f, 0.9f, lastPause, 0.9f, tail, tail, tail, tail};
    };
    VadSegmentationConfig config;
    config.maxSpeechDuration = 3;
    VadSegmentationConfig latest = config;
    // With this switched off, the most recent remembered pause is taken instead of the longest.
    latest.useMaxPossibleSilenceAtMaxSpeech = false;
    VadSegmentationConfig tinyPauses = config;
    // 0.6 s are 9600 samples, more than the longest pause here (8192), so no pause qualifies as a
    // split point.
    tinyPauses.minSilenceAtMaxSpeech = 0.6;

    struct Case {
        const char* name;
        std::vector<float> probabilities;
        VadSegmentationConfig config;
        std::vector<Range> expected;
    };
    // A split ends the first segment where the chosen pause began and starts the next where speech
    // returned: chunks 5-6 give 20480 and 28672, chunk 8 gives 32768 and 36864. A pause whose
    // lowest value is under 0.3 wins over a longer one. In the last two cases the pause still
    // running at the split counts from its own start, 32768 or 36864, and not from chunk 10.
    const std::vector<Case> cases{
        {"longest pause", speech(0.5f), config, {{0, 20480 + 1600}, {28672 - 1600, 57344}}},
        {"latest pause", speech(0.5f), latest, {{0, 32768 + 1600}, {36864 - 1600, 57344}}},
        {"a quiet pause is preferred", speech(0.2f), config, {{0, 32768 + 1600}, {36864 - 1600, 57344}}},
        {"pauses not longer than the minimum are not remembered: hard cut", speech(0.5f), tinyPauses,
         {{0, 40960 + 1600}, {45056 - 1600, 57344}}},
        {"a silent split chunk leaves a pause pending", speech(0.5f, 0.1f), config,
         {{0, 20480 + 1600}, {28672 - 1600, 40960 + 1600}}},
        {"a pause begun before the split keeps its start",
         {0.9f, 0.9f, 0.5f, 0.9f, 0.9f, 0.6f, 0.65f, 0.9f, 0.5f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f}, config,
         {{0, 20480 + 1600}, {28672 - 1600, 32768 + 1600}}},
        {"also when the split chunk lies between the thresholds",
         {0.9f, 0.9f, 0.5f, 0.9f, 0.9f, 0.6f, 0.65f, 0.9f, 0.9f, 0.1f, 0.75f, 0.1f, 0.1f, 0.1f}, config,
         {{0, 20480 + 1600}, {28672 - 1600, 36864 + 1600}}},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(ranges(testCase.probabilities, testCase.config), testCase.expected) << testCase.name;
    }
}

TEST_F(VadSegmentationTest, APauseEndingAtTheSplitChunkCutsHard) {
    // Chunk 10 ends a pause (chunks 8-9) and exceeds the maximum: the split resumes at chunk 10 itself,
    // so it is a hard cut and chunk 10 starts nothing.
    VadSegmentationConfig config;
    config.maxSpeechDuration = 3;
    const std::vector<float> speech{0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.1f, 0.1f, 0.9f, 0.9f, 0.9f};
    // The first segment still ends where the pause began, at 8 × 4096 = 32768, and the next one
    // opens at chunk 11, at 45056.
    EXPECT_EQ(ranges(speech, config), (std::vector<Range>{{0, 32768 + 1600}, {45056 - 1600, 53248}}));
}

TEST_F(VadSegmentationTest, SegmentsOfRealSamplesComeFromTheModelRun) {
    ScriptedVadModel scripted;
    VadManager manager(VadConfig::default_(), scripted.model());
    std::vector<float> samples;
    for (const float probability : {0.1f, 0.9f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f}) {
        const auto chunk = scriptedChunk(probability);
        samples.insert(samples.end(), chunk.begin(), chunk.end());
    }
    // Shortening the last chunk by ten samples shows that a partial chunk still gets its own model
    // call, hence seven calls.
    samples.resize(samples.size() - 10);

    const auto segments = manager.segmentSpeech(samples, {});
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].startSample(16000), 4096 - 1600);
    // The pause starts at chunk 3 (12288) and is long enough at chunk 6, since 24576 - 12288 =
    // 12288 reaches the 12,000 samples needed.
    EXPECT_EQ(segments[0].endSample(16000), 12288 + 1600);
    EXPECT_EQ(scripted.calls().size(), 7u);

    const auto audio = manager.segmentSpeechAudio(samples, {});
    ASSERT_EQ(audio.size(), 1u);
    // The audio is cut at the padded positions, so it holds 8192 samples of speech and 1600 on
    // each side.
    EXPECT_EQ(audio[0], std::vector<float>(samples.begin() + 4096 - 1600, samples.begin() + 12288 + 1600));
    EXPECT_TRUE(manager.segmentSpeechAudio({}, {}).empty());
}

}  // namespace
}  // namespace sonavox
