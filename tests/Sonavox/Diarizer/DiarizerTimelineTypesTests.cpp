/*
 * Pins the arithmetic and the edge cases of the small value types behind a diarizer timeline:
 * configuration, activity conversion, segments, chunk results and the misalignment error. Seconds
 * become whole frames by division by the frame duration, and several tests fix how that rounds and
 * when it is refused. A broken precondition ends the process, so those cases are death tests,
 * while misaligned prediction counts are described by an error object whose text and fields are
 * compared. The tests build their own values and share no state.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "Sonavox/Diarizer/DiarizerActivityType.hpp"
#include "Sonavox/Diarizer/DiarizerChunkResult.hpp"
#include "Sonavox/Diarizer/DiarizerSegment.hpp"
#include "Sonavox/Diarizer/DiarizerTimelineConfig.hpp"
#include "Sonavox/Diarizer/DiarizerTimelineError.hpp"

namespace sonavox {
namespace {

TEST(DiarizerTimelineConfig, DefaultsAndPresets) {
    const DiarizerTimelineConfig defaulted(std::nullopt, std::nullopt, 0.4f, 0.3f, 1, 2, 3, 4,
                                           DiarizerActivityType::logits, 7, false);
    // std::nullopt for the speaker count and the frame duration falls back to 1 and 0.08 s. The
    // four frame counts passed are 1, 2, 3 and 4, all different, so an argument stored in the
    // wrong field would show: minFramesOff must be the last of them.
    EXPECT_EQ(defaulted.numSpeakers, 1);
    EXPECT_EQ(defaulted.frameDurationSeconds, 0.08f);
    EXPECT_EQ(defaulted.minFramesOff, 4);
    EXPECT_EQ(defaulted.maxStoredFrames, 7);

    const auto preset = DiarizerTimelineConfig::default_(4, 0.08f);
    EXPECT_EQ(DiarizerTimelineConfig::sortformerDefault(), preset);
    EXPECT_EQ(preset, DiarizerTimelineConfig(4, 0.08f, 0.5f, 0.5f, 0, 0, 0, 0, DiarizerActivityType::sigmoids,
                                             std::nullopt, true));
}

TEST(DiarizerTimelineConfig, SecondsBecomeFramesRoundedAwayFromZero) {
    auto config = DiarizerTimelineConfig::default_(2, 0.08f);
    config.setOnsetPadSeconds(0.2f);  // 2.5 frames
    EXPECT_EQ(config.onsetPadFrames, 3);
    // Reading back gives the rounded value, 3 * 0.08 = 0.24 s, and not the 0.2 s that was set.
    EXPECT_NEAR(config.onsetPadSeconds(), 0.24f, 1e-6);
    config.setOffsetPadSeconds(-0.2f);
    // A pad may be negative. -0.2 / 0.08 is -2.5, which goes to -3 and not to -2.
    EXPECT_EQ(config.offsetPadFrames, -3);
    config.setMinDurationOn(0.11f);
    // Only halves move away from zero: 0.11 / 0.08 = 1.375 goes to the nearest frame, 1.
    EXPECT_EQ(config.minFramesOn, 1);
    config.setMinDurationOff(0.0f);
    EXPECT_EQ(config.minFramesOff, 0);

    const auto timed = DiarizerTimelineConfig::withDurations(std::nullopt, std::nullopt, 0.5f, 0.5f, 0.2f, 0.08f, 0.4f,
                                                             0.16f, DiarizerActivityType::sigmoids, std::nullopt, true);
    // At 0.08 s per frame, 0.2 s is 2.5 and becomes 3, 0.08 s is 1, 0.4 s is 5 and 0.16 s is 2.
    EXPECT_EQ((std::vector<std::int64_t>{timed.onsetPadFrames, timed.offsetPadFrames, timed.minFramesOn,
                                         timed.minFramesOff}),
              (std::vector<std::int64_t>{3, 1, 5, 2}));
}

TEST(DiarizerTimelineConfigDeathTest, UnrepresentableSecondsAreFatal) {
    auto zeroFrames = DiarizerTimelineConfig::default_(1, 0.0f);
    // 0.2 / 0 is infinite, so no frame count can hold it. EXPECT_DEATH runs the call in a child
    // process, which leaves the objects of this process as they were.
    EXPECT_DEATH(zeroFrames.setOnsetPadSeconds(0.2f), "precondition failed");
    auto config = DiarizerTimelineConfig::default_(1, 1e-30f);
    // 1e30 / 1e-30 is far beyond the range of std::int64_t.
    EXPECT_DEATH(config.setMinDurationOn(1e30f), "precondition failed");
    EXPECT_DEATH(DiarizerSegment::fromTimes(0, std::numeric_limits<float>::quiet_NaN(), 1, true, 0.08f),
                 "precondition failed");
}

TEST(DiarizerActivityType, SigmoidsAndClampedLogits) {
    const auto sigmoid = evaluationFunction(DiarizerActivityType::sigmoids);
    const auto logit = evaluationFunction(DiarizerActivityType::logits);
    EXPECT_EQ(sigmoid(0.73f), 0.73f);
    EXPECT_EQ(logit(0.5f), 0.0f);
    // Probabilities are clamped to about 0.000001 before the logarithm, which gives log(0.000001 /
    // 0.999999) = -13.8155. Without the clamp 0 would give minus infinity and -4 would give NaN.
    EXPECT_NEAR(logit(0.0f), -13.8155f, 1e-3);
    EXPECT_NEAR(logit(-4.0f), -13.8155f, 1e-3);
    EXPECT_NEAR(logit(1.0f), 13.802f, 1e-2);
    // In float, 1 - 0.999999f is not exactly a millionth, so the upper limit is 13.802 and not a
    // mirror image of the lower one. This line repeats the float arithmetic to compare exactly.
    EXPECT_EQ(logit(1.0f), std::log(0.999999f / (1 - 0.999999f)));
    // The clamp must let NaN through and not turn it into one of its limits.
    EXPECT_TRUE(std::isnan(logit(std::numeric_limits<float>::quiet_NaN())));
}

TEST(DiarizerSegment, DerivedValuesAndOverlap) {
    const DiarizerSegment empty(3, 10, 10, true, 0.08f);
    EXPECT_EQ(empty.length(), 0);
    EXPECT_EQ(empty.duration(), 0.0f);
    EXPECT_EQ(empty.speakerLabel(), "Speaker 3");
    EXPECT_EQ(empty.activity, 0.0f);

    const DiarizerSegment first(0, 0, 10, true, 0.08f), touching(0, 10, 20, true, 0.08f), apart(0, 11, 20, true, 0.08f);
    // Segments that share a boundary frame number count as overlapping, in either direction. A
    // start one frame later, at 11, no longer does.
    EXPECT_TRUE(first.overlaps(touching));
    EXPECT_TRUE(touching.overlaps(first));
    EXPECT_FALSE(first.overlaps(apart));
    EXPECT_NEAR(touching.startTime(), 0.8f, 1e-6);
    EXPECT_NEAR(touching.endTime(), 1.6f, 1e-6);

    // 0.2 s / 0.08 s = 2.5 frames, away from zero.
    const auto timed = DiarizerSegment::fromTimes(1, 0.2f, 0.4f, false, 0.08f, 0.7f);
    EXPECT_EQ(timed.startFrame, 3);
    EXPECT_EQ(timed.endFrame, 5);
    EXPECT_FALSE(timed.isFinalized);
}

TEST(DiarizerSegment, AbsorbWeighsLengthsTakenBeforeTheBoundsChange) {
    DiarizerSegment segment(0, 0, 10, true, 0.08f, 0.9f);
    segment.absorb(DiarizerSegment(0, 20, 50, true, 0.08f, 0.5f));
    EXPECT_EQ(segment.startFrame, 0);
    EXPECT_EQ(segment.endFrame, 50);
    // The weights are the lengths 10 and 30, so the result is (9 + 15) / 40 = 0.6. The gap from
    // frame 10 to 20 lies inside the merged bounds but carries no weight. With the bounds widened
    // first, the first weight would be 50 and the result 0.75.
    EXPECT_NEAR(segment.activity, (0.9f * 10 + 0.5f * 30) / 40, 1e-6);

    DiarizerSegment zero(0, 5, 5, true, 0.08f, 0.9f);
    zero.absorb(DiarizerSegment(0, 2, 2, true, 0.08f, 0.3f));
    // Both lengths are 0, so there is no weight to divide by; the activity becomes 0 instead of
    // NaN, while the bounds still widen to 2 and 5.
    EXPECT_EQ(zero.activity, 0.0f);
    EXPECT_EQ(zero.startFrame, 2);
    EXPECT_EQ(zero.endFrame, 5);

    // The extend calls only widen. End 3 lies before the present end 5 and start 4 after the
    // present start 2, so both are ignored.
    zero.extendEnd(3);
    zero.extendStart(4);
    EXPECT_EQ(zero.startFrame, 2);
    EXPECT_EQ(zero.endFrame, 5);
    zero.extendEnd(9);
    zero.extendStart(-1);
    EXPECT_EQ(zero.startFrame, -1);
    EXPECT_EQ(zero.endFrame, 9);
}

TEST(DiarizerSegment, OrderingAndEqualityIgnoreIdAndActivity) {
    // Segments sort by start, then end, then speaker. Speaker 2 comes first because it ends at 8;
    // the two that span 5 to 9 are then ordered 0 before 1.
    std::vector<DiarizerSegment> segments = {{1, 5, 9, true, 0.08f}, {0, 5, 9, true, 0.08f}, {2, 5, 8, false, 0.08f}};
    std::sort(segments.begin(), segments.end());
    EXPECT_EQ(segments, (std::vector<DiarizerSegment>{{2, 5, 8, true, 0.08f}, {0, 5, 9, true, 0.08f},
                                                      {1, 5, 9, true, 0.08f}}));
    // The two also differ in the finalized flag and the frame duration, and neither counts for
    // equality.
    const DiarizerSegment a(0, 1, 2, true, 0.08f, 0.1f), b(0, 1, 2, false, 0.5f, 0.9f);
    EXPECT_EQ(a, b);
    EXPECT_NE(a.id(), b.id());
    EXPECT_FALSE(a < b);
    EXPECT_TRUE(a <= b);
}

TEST(DiarizerChunkResult, ReadsProbabilitiesWithinTheCounts) {
    const DiarizerChunkResult chunk{100, {0.1f, 0.2f, 0.3f, 0.4f}, 2, {0.5f, 0.6f}, 1};
    EXPECT_EQ(chunk.tentativeStartFrame(), 102);
    EXPECT_EQ((DiarizerChunkResult{100, {}, 25, {}, 0}.tentativeStartFrame()), 125);
    // The arguments are speaker, frame and speaker count, and values lie frame by frame: 1 * 2 + 1
    // = 3 picks 0.4.
    EXPECT_EQ(chunk.probability(1, 1, 2), 0.4f);
    EXPECT_EQ(chunk.probability(0, 2, 2), 0.0f);  // frame == finalizedFrameCount
    EXPECT_EQ(chunk.probability(2, 0, 2), 0.0f);  // speaker == numSpeakers
    EXPECT_EQ(chunk.tentativeProbability(1, 0, 2), 0.6f);
    EXPECT_EQ(chunk.tentativeProbability(0, 1, 2), 0.0f);
}

TEST(DiarizerChunkResultDeathTest, NegativeOrOutsideReadsAreFatal) {
    // Two frames are declared, but two values over 2 speakers fill only one. Frame 1 therefore
    // passes the count check and needs index 2, outside the array.
    const DiarizerChunkResult chunk{0, {0.1f, 0.2f}, 2, {}, 0};
    EXPECT_DEATH(chunk.probability(-1, 0, 2), "precondition failed");
    EXPECT_DEATH(chunk.probability(0, -1, 2), "precondition failed");
    // A declared count beyond the array.
    EXPECT_DEATH(chunk.probability(0, 1, 2), "precondition failed");
    // The tentative start is the start frame plus the finalized count, and one more than the
    // largest std::int64_t would overflow.
    const DiarizerChunkResult huge{std::numeric_limits<std::int64_t>::max(), {}, 1, {}, 0};
    EXPECT_DEATH(huge.tentativeStartFrame(), "precondition failed");
}

TEST(DiarizerTimelineError, NamesTheArrayAndBothCounts) {
    EXPECT_STREQ(DiarizerTimelineError::misalignedFinalizedPredictions(7, 2).what(),
                 "The number of finalized predictions (7) isn't a multiple of the speaker count (2).");
    const auto tentative = DiarizerTimelineError::misalignedTentativePredictions(9, 4);
    EXPECT_STREQ(tentative.what(), "The number of tentative predictions (9) isn't a multiple of the speaker count (4).");
    EXPECT_EQ(tentative.kind(), DiarizerTimelineError::Kind::misalignedTentativePredictions);
    EXPECT_EQ(tentative.count(), 9);
    EXPECT_EQ(tentative.numSpeakers(), 4);
}

}  // namespace
}  // namespace sonavox
