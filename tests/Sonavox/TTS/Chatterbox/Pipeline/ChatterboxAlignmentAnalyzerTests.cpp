#include "Sonavox/TTS/Chatterbox/Pipeline/ChatterboxAlignmentAnalyzer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sonavox {
namespace {

constexpr std::int64_t eos = 6562;
constexpr float suppressed = -32768.0f;
constexpr float forced = 32768.0f;

// An attention row over `textStart` conditioning columns and `n` text columns, peaked at text column `peak`.
std::vector<float> row(std::int64_t textStart, std::int64_t n, std::int64_t peak, float height = 1.0f) {
    std::vector<float> values(static_cast<std::size_t>(textStart + n), 0.0f);
    values[static_cast<std::size_t>(textStart + peak)] = height;
    return values;
}

// What the stop token's logit became (0 untouched, or ±32768) and whether every other logit was forced down.
struct Outcome {
    float eosLogit;
    bool othersForced;
    bool operator==(const Outcome&) const = default;
};

Outcome step(ChatterboxAlignmentAnalyzer& analyzer, const std::vector<std::vector<float>>& rows, std::optional<std::int64_t> next) {
    std::vector<float> logits(8194, 0.0f);
    analyzer.step(logits, rows, next);
    return {logits[eos], logits[0] == suppressed && logits[8193] == suppressed};
}

TEST(ChatterboxAlignmentAnalyzer, FollowsTheReadingWithinItsJumpWindow) {
    struct Row {
        std::int64_t peak;
        std::int64_t position;
    };
    // From position 10: jumps of -6 and +7 are ignored, -3 and +6 followed.
    for (const auto& [peak, position] : std::vector<Row>{{4, 10}, {17, 10}, {7, 7}, {16, 16}, {10, 10}}) {
        ChatterboxAlignmentAnalyzer analyzer(2, 2 + 30, eos);
        analyzer.textPosition = 10;
        analyzer.currFramePos = 40;
        step(analyzer, {row(2, 30, peak)}, 100);
        EXPECT_EQ(analyzer.textPosition, position) << peak;
    }
    // Columns past the step index are zeroed: at step 0 only column 0 counts, so the peak is 0.
    ChatterboxAlignmentAnalyzer first(3, 3 + 12, eos);
    EXPECT_EQ(step(first, {row(3, 12, 0, 0.1f), row(3, 12, 5)}, 6561), (Outcome{suppressed, false}));
    EXPECT_EQ(first.alignment.size(), 2u);
    EXPECT_EQ(first.alignment[1], std::vector<float>(12, 0.0f));
    EXPECT_EQ(first.textPosition, 0);
    // Short rows are padded with zeros.
    ChatterboxAlignmentAnalyzer padded(3, 3 + 4, eos);
    step(padded, {std::vector<float>{9, 9, 9, 0.5f}}, 6561);
    EXPECT_EQ(padded.alignment[0], (std::vector<float>{0.5f, 0, 0, 0}));
}

TEST(ChatterboxAlignmentAnalyzer, SuppressesUntilTheEndAndForcesWhenTheModelLingers) {
    constexpr std::int64_t start = 2, n = 10;
    ChatterboxAlignmentAnalyzer analyzer(start, start + n, eos);
    // Reading column k at step k: suppressed while the peak lies before column 7.
    for (std::int64_t k = 0; k < 7; ++k) EXPECT_EQ(step(analyzer, {row(start, n, k)}, 100 + k), (Outcome{suppressed, false})) << k;
    EXPECT_FALSE(analyzer.complete);
    // Column 7 = n - 3 completes the reading; no row counts yet at the completing step.
    EXPECT_EQ(step(analyzer, {row(start, n, 7, 4.0f)}, 107), (Outcome{0.0f, false}));
    EXPECT_TRUE(analyzer.complete);
    EXPECT_EQ(analyzer.completedAt, 8);
    // Attention on one of the last three columns adds up: 4 + 1 is a long tail.
    EXPECT_EQ(step(analyzer, {row(start, n, 8, 4.0f)}, 108), (Outcome{0.0f, false}));
    EXPECT_EQ(step(analyzer, {row(start, n, 8, 1.0f)}, 109), (Outcome{forced, true}));
    // A peak jumping back stays complete and, with the stop token forced, overrides suppression.
    EXPECT_EQ(step(analyzer, {row(start, n, 0)}, 110), (Outcome{forced, true}));
    EXPECT_TRUE(analyzer.complete);
}

TEST(ChatterboxAlignmentAnalyzer, RepetitionsForceTheStopToken) {
    constexpr std::int64_t start = 2, n = 10;
    // Attention back on the first n - 5 columns after completion: more than 5 in total forces.
    ChatterboxAlignmentAnalyzer looping(start, start + n, eos);
    looping.currFramePos = 20;
    looping.textPosition = 7;
    step(looping, {row(start, n, 8)}, 1);
    EXPECT_TRUE(looping.complete);
    EXPECT_EQ(step(looping, {row(start, n, 2, 6.0f)}, 2), (Outcome{forced, true}));
    ChatterboxAlignmentAnalyzer justBelow(start, start + n, eos);
    justBelow.currFramePos = 20;
    justBelow.textPosition = 7;
    step(justBelow, {row(start, n, 8)}, 1);
    EXPECT_EQ(step(justBelow, {row(start, n, 8, 2.0f)}, 2), (Outcome{0.0f, false}));
    // Suppression follows the row's peak, not the reading position (still 8 here).
    EXPECT_EQ(step(justBelow, {row(start, n, 1, 5.0f)}, 3), (Outcome{suppressed, false}));
    EXPECT_EQ(justBelow.textPosition, 8);
    EXPECT_EQ(step(justBelow, {row(start, n, 1, 0.5f)}, 4), (Outcome{forced, true}));

    // The same token twice forces from the third entry of the window on ([6561, t0, t1]).
    ChatterboxAlignmentAnalyzer repeating(start, start + n, eos);
    repeating.currFramePos = 5;
    repeating.textPosition = 5;
    EXPECT_EQ(step(repeating, {row(start, n, 5)}, 6561), (Outcome{suppressed, false}));
    EXPECT_EQ(step(repeating, {row(start, n, 5)}, 42), (Outcome{suppressed, false}));
    EXPECT_EQ(step(repeating, {row(start, n, 5)}, 42), (Outcome{forced, true}));
    for (std::int64_t t = 0; t < 10; ++t) step(repeating, {row(start, n, 5)}, t);
    EXPECT_EQ(repeating.generatedTokens, (std::vector<std::int64_t>{2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(ChatterboxAlignmentAnalyzer, ShortTextsAreNeverSuppressedNorCheckedForRepetition) {
    constexpr std::int64_t start = 1, n = 5;
    ChatterboxAlignmentAnalyzer analyzer(start, start + n, eos);
    EXPECT_EQ(step(analyzer, {row(start, n, 0), row(start, n, 0)}, 6561), (Outcome{0.0f, false}));
    analyzer.currFramePos = 10;
    step(analyzer, {row(start, n, 3)}, 1);
    ASSERT_TRUE(analyzer.complete);
    // Much attention on column 0 would be a repetition for a longer text.
    EXPECT_EQ(step(analyzer, {row(start, n, 0, 100.0f)}, 2), (Outcome{0.0f, false}));
    // Tail sums still count: the last three columns.
    EXPECT_EQ(step(analyzer, {row(start, n, 4, 6.0f)}, 3), (Outcome{forced, true}));
}

}  // namespace
}  // namespace sonavox
