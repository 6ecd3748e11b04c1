/*
 * Checks how frame probabilities become segments: where runs start and end, when a segment is held
 * back, and when it becomes final. A table drives single steps with one slot, and a randomized
 * test compares one large chunk with many small ones. Predictions are laid out frame by frame with
 * one value per slot, and results are reduced to spans so that failures print readable ranges.
 * Finalized frames advance the builder's state, while a tentative block is evaluated on top of it
 * and then forgotten at the next step.
 */
#include "Sonavox/Diarizer/DiarizerTimeline.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

namespace sonavox {
namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Keeps just the bounds and activity of a segment; slot and finalized flag are dropped, so tests
// that care about those check them separately.
struct Span {
    std::int64_t start;
    std::int64_t end;
    float activity;

    // Activities are means of float sums: equal within rounding.
    bool operator==(const Span& other) const {
        return start == other.start && end == other.end && std::abs(activity - other.activity) < 1e-6f;
    }
};

// gtest finds this operator by argument lookup and uses it to print spans when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Span& span) {
    return out << "[" << span.start << ", " << span.end << ") " << span.activity;
}

std::vector<Span> spans(const std::vector<DiarizerSegment>& segments) {
    std::vector<Span> result;
    for (const auto& segment : segments) result.push_back({segment.startFrame, segment.endFrame, segment.activity});
    return result;
}

// One step and its expected outcome. With a single slot, one float is one frame, so the tentative
// block starts at frame finalized.size().
struct BuilderCase {
    const char* name;
    std::function<void(DiarizerTimelineConfig&)> configure;
    std::vector<float> finalized;
    std::vector<float> tentative;
    std::vector<Span> expectedFinal;
    std::vector<Span> expectedTentative;
};

// One slot, thresholds 0.5, no pads or minimum lengths unless a case sets them; one step.
TEST(DiarizerTimelineSegmentBuilder, EdgeCases) {
    const auto none = [](DiarizerTimelineConfig&) {};
    // ln(0.9 / 0.1), about 2.197: the gap frame of 0.1 ends the run and does not enter the
    // average.
    const float logit = std::log(0.9f / (1 - 0.9f));
    // B is the number of finalized frames and PAD the sum of both pads. With minFramesOff 2 and B
    // = 3 the limit is 3 - 2 - 0 = 1, so a segment ending at 1 is held; at B = 4 the limit is 2
    // and it becomes final. Activity averages speech frames without the bridged gap: 0.9, 0.9,
    // 0.7, 0.7 give 0.8 over [0, 6), although frames 2 and 3 lie inside it.
    const std::vector<BuilderCase> cases = {
        {"a new run ends the held segment; the run goes on as a trailing segment", none, {0.9f, 0.9f, 0.1f, 0.9f}, {},
         {{0, 2, 0.9f}}, {{3, 4, 0.9f}}},
        {"minFramesOff 1 lets the run join the held segment",
         [](auto& c) { c.minFramesOff = 1; }, {0.9f, 0.9f, 0.1f, 0.9f}, {}, {}, {{0, 4, 0.9f}}},
        {"exactly at the onset threshold no run starts", none, {0.5f, 0.5f}, {0.5f}, {}, {}},
        {"exactly at the offset threshold the run goes on", none, {0.9f, 0.5f, 0.1f}, {}, {{0, 2, 0.7f}}, {}},
        {"NaN ends a run", none, {0.9f, nan, nan}, {}, {{0, 1, 0.9f}}, {}},
        {"with minFramesOn 3 a run of two frames is dropped",
         [](auto& c) { c.minFramesOn = 3; }, {0.9f, 0.9f, 0.1f, 0.1f}, {}, {}, {}},
        {"a dropped run gives the held segment back",
         [](auto& c) { c.minFramesOn = 3, c.minFramesOff = 2; }, {0.9f, 0.9f, 0.9f, 0.1f, 0.9f, 0.1f, 0.1f, 0.1f}, {},
         {{0, 3, 0.9f}}, {}},
        {"pads 2 and 1 give [-2, 2), held past the limit B - PAD = -1",
         [](auto& c) { c.onsetPadFrames = 2, c.offsetPadFrames = 1; }, {0.9f, 0.1f}, {}, {}, {{-2, 2, 0.9f}}},
        {"a held segment is final only before B - minFramesOff - PAD",
         [](auto& c) { c.minFramesOff = 2; }, {0.9f, 0.1f, 0.1f}, {}, {}, {{0, 1, 0.9f}}},
        {"one frame later it is", [](auto& c) { c.minFramesOff = 2; }, {0.9f, 0.1f, 0.1f, 0.1f}, {}, {{0, 1, 0.9f}}, {}},
        {"a trailing run too short reports nothing",
         [](auto& c) { c.minFramesOn = 3; }, {0.9f}, {0.9f}, {}, {}},
        {"a trailing run too short reports the segment held open for it",
         [](auto& c) { c.minFramesOn = 2, c.minFramesOff = 3; }, {0.9f, 0.9f, 0.1f, 0.1f, 0.9f}, {},
         {}, {{0, 2, 0.9f}}},
        {"a trailing run long enough takes the held segment with it",
         [](auto& c) { c.minFramesOn = 2, c.minFramesOff = 3; }, {0.9f, 0.9f, 0.1f, 0.1f, 0.7f}, {0.7f},
         {}, {{0, 6, 0.8f}}},
        {"the tentative block's segments are tentative", none, {}, {0.1f, 0.9f, 0.1f, 0.9f}, {},
         {{1, 2, 0.9f}, {3, 4, 0.9f}}},
        {"logits average log-odds", [](auto& c) { c.activityType = DiarizerActivityType::logits; }, {0.9f, 0.1f}, {},
         {{0, 1, logit}}, {}},
        {"an empty step changes nothing", none, {}, {}, {}, {}},
    };
    for (const auto& test : cases) {
        auto config = DiarizerTimelineConfig::default_(1, 0.08f);
        test.configure(config);
        // A new timeline for each case keeps held segments and the frame count from carrying over.
        DiarizerTimeline timeline(config);
        const auto update = timeline.addPredictions(test.finalized, test.tentative);
        EXPECT_EQ(spans(update.finalizedSegments), test.expectedFinal) << test.name;
        EXPECT_EQ(spans(update.tentativeSegments), test.expectedTentative) << test.name;
        for (const auto& segment : update.finalizedSegments) EXPECT_TRUE(segment.isFinalized) << test.name;
        for (const auto& segment : update.tentativeSegments) EXPECT_FALSE(segment.isFinalized) << test.name;
    }
}

// Speech-like probabilities: runs of high and low values with jitter around the thresholds.
std::vector<float> randomPredictions(std::mt19937& random, std::int64_t frames, std::int64_t slots) {
    std::vector<float> predictions(frames * slots);
    std::uniform_real_distribution<float> jitter(-0.15f, 0.15f);
    std::uniform_int_distribution<int> runLength(1, 12);
    for (std::int64_t slot = 0; slot < slots; ++slot) {
        bool high = false;
        for (std::int64_t frame = 0; frame < frames;) {
            const int length = runLength(random);
            for (int i = 0; i < length && frame < frames; ++i, ++frame) {
                // The doubled jitter spans 0.3 either way, so high values lie between 0.5 and 1.0
                // and low ones between 0.0 and about 0.5 after clamping. That puts the extremes
                // right at the thresholds.
                predictions[frame * slots + slot] = std::clamp((high ? 0.8f : 0.2f) + jitter(random) * 2, 0.0f, 1.0f);
            }
            high = !high;
        }
    }
    return predictions;
}

// A slot without a speaker keeps an empty list, so two timelines can be compared slot by slot even
// if one never created that speaker.
std::vector<std::vector<Span>> finalizedBySlot(const DiarizerTimeline& timeline, std::int64_t slots) {
    std::vector<std::vector<Span>> result(slots);
    for (const auto& [slot, speaker] : timeline.speakers()) result[slot] = spans(speaker->finalizedSegments());
    return result;
}

// The same finalized frames cut into any chunks give the same final segments, whatever tentative
// frames come with each chunk.
TEST(DiarizerTimelineSegmentBuilder, ChunkingDoesNotChangeFinalSegments) {
    // The fixed seed makes a failing sequence repeatable.
    std::mt19937 random(83);
    const std::int64_t slots = 3, frames = 600;
    struct Setting {
        std::int64_t onsetPad, offsetPad, minOn, minOff;
    };
    for (const auto [onsetPad, offsetPad, minOn, minOff] :
         {Setting{0, 0, 0, 0}, Setting{2, 1, 0, 0}, Setting{0, 0, 3, 2}, Setting{1, 3, 2, 5}}) {
        auto config = DiarizerTimelineConfig::default_(slots, 0.08f);
        config.onsetPadFrames = onsetPad, config.offsetPadFrames = offsetPad;
        config.minFramesOn = minOn, config.minFramesOff = minOff;
        const auto predictions = randomPredictions(random, frames, slots);

        DiarizerTimeline whole(config);
        // The reference result: all frames in one chunk, then finalize() to close runs still open
        // at the end.
        whole.addPredictions(predictions, {});
        whole.finalize();
        const auto expected = finalizedBySlot(whole, slots);

        for (int trial = 0; trial < 5; ++trial) {
            DiarizerTimeline chunked(config);
            // Both ranges include 0, so empty chunks and missing tentative blocks are covered; an
            // empty chunk leaves the frame position as it was and the loop draws again.
            std::uniform_int_distribution<std::int64_t> chunkFrames(0, 40), tentativeFrames(0, 9);
            for (std::int64_t frame = 0; frame < frames;) {
                const std::int64_t count = std::min(chunkFrames(random), frames - frame);
                // Offsets are frames times slots, because cutting inside a frame would give a
                // misaligned chunk.
                const std::vector<float> finalized(predictions.begin() + frame * slots,
                                                   predictions.begin() + (frame + count) * slots);
                frame += count;
                // This block is random and unrelated to the frames that really follow, so a trace
                // of it in the builder's state would show up as different final segments.
                const auto tentative = randomPredictions(random, tentativeFrames(random), slots);
                const auto update = chunked.addPredictions(finalized, tentative);
                // A tentative block leaves no trace: run again, it gives the same tentative segments.
                const auto again = chunked.addPredictions({}, tentative);
                EXPECT_EQ(spans(again.tentativeSegments), spans(update.tentativeSegments));
                EXPECT_TRUE(again.finalizedSegments.empty());
            }
            // The empty step replaces the last random tentative block with nothing. Without it
            // finalize() would turn that block's frames and segments into final ones, and the
            // comparison with the reference would fail.
            chunked.addPredictions({}, {});
            chunked.finalize();
            EXPECT_EQ(finalizedBySlot(chunked, slots), expected) << "pads " << onsetPad << "/" << offsetPad
                                                                 << ", minOn " << minOn << ", minOff " << minOff;
        }
    }
}

TEST(DiarizerTimelineSegmentBuilder, SegmentsComeGroupedBySlotAndNeedNoStoredSpeakers) {
    auto config = DiarizerTimelineConfig::default_(3, 0.08f);
    // Four frames of three slots. Slots 0 and 2 speak in frames 0 and 2, slot 1 in frame 1, which
    // gives two, one and two segments; ordering by time would mix the slots.
    const std::vector<float> block = {0.9f, 0.1f, 0.9f, 0.1f, 0.9f, 0.1f, 0.9f, 0.1f, 0.9f, 0.1f, 0.1f, 0.1f};
    DiarizerTimeline stored(config);
    const auto update = stored.addPredictions(block, {});
    std::vector<std::int64_t> slots;
    for (const auto& segment : update.finalizedSegments) slots.push_back(segment.speakerIndex);
    EXPECT_EQ(slots, (std::vector<std::int64_t>{0, 0, 1, 2, 2}));

    // Without stored segments no speakers are created, yet the update must still report the same
    // final segments.
    config.storeSegments = false;
    DiarizerTimeline unstored(config);
    const auto same = unstored.addPredictions(block, {});
    EXPECT_EQ(spans(same.finalizedSegments), spans(update.finalizedSegments));
    EXPECT_TRUE(unstored.speakers().empty());
}

}  // namespace
}  // namespace sonavox
