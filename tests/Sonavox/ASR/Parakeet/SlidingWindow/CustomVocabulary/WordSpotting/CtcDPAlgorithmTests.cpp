/*
 * Checks the dynamic-programming alignment of token sequences against tiny hand-made
 * log-probability matrices. Each matrix has one favoured symbol per frame, so the best path and
 * its score can be worked out by hand. Most tests go through the multi-occurrence search, which
 * scores, thresholds and optionally merges matches; two look directly at the tables it is built
 * on.
 */
#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcDPAlgorithm.hpp"

#include <gtest/gtest.h>

namespace sonavox {
namespace {

using CtcDPAlgorithm::Match;
using Ids = std::vector<std::int64_t>;

// The last of the six columns, so ids 0 to 4 are free for tokens. A token id of -1 in the cases is
// the wildcard.
constexpr std::int64_t blank = 5;
constexpr float off = -10.0f;

// One frame per entry: the named symbol gets `logProb`, every other column `off`.
struct Hot {
    std::int64_t id;
    float logProb = 0.0f;
};

CtcDPAlgorithm::LogProbs frames(std::initializer_list<Hot> hot) {
    CtcDPAlgorithm::LogProbs matrix;
    for (const auto& [id, logProb] : hot) {
        std::vector<float> row(6, off);
        row[static_cast<size_t>(id)] = logProb;
        matrix.push_back(row);
    }
    return matrix;
}

std::vector<Match> spot(const CtcDPAlgorithm::LogProbs& matrix, const Ids& tokens, bool merge = true,
                        float minScore = -4.0f) {
    return CtcDPAlgorithm::ctcWordSpotMultiple(matrix, tokens, minScore, merge, blank);
}

TEST(CtcDPAlgorithm, NothingToAlign) {
    EXPECT_TRUE(spot(frames({{1}, {2}}), {}).empty());
    EXPECT_TRUE(spot({}, {1}).empty());
    EXPECT_TRUE(spot(frames({{1}, {2}}), {1, 2, 3}).empty());
    const auto tables = CtcDPAlgorithm::fillDPTable(frames({{1}}), {}, blank);
    // The table has one row more than there are frames and one column more than there are tokens.
    // Column 0 stays at 0 in every row, which lets an occurrence start at any frame without cost.
    EXPECT_EQ(tables.dp, (std::vector<std::vector<float>>{{0.0f}, {0.0f}}));
}

TEST(CtcDPAlgorithm, WorkedAlignments) {
    struct Case {
        const char* name;
        CtcDPAlgorithm::LogProbs matrix;
        Ids tokens;
        std::vector<Match> matches;
    };
    // Matches read {score, start, end} with an exclusive end. In "normalised by real tokens" four
    // tokens cost -1 each and the wildcard nothing: -4 / 4 = -1, where dividing by all five would
    // give -0.8.
    const Case cases[] = {
        // The blank after the match scores 0, so the score plateaus; one match, at the plateau's end.
        {"plateau", frames({{blank}, {1}, {2}, {blank}, {blank}}), {1, 2}, {{0.0f, 1, 3}}},
        {"doubled token needs a blank between", frames({{1}, {blank}, {1}, {blank}}), {1, 1}, {{0.0f, 0, 3}}},
        {"doubled token alone is one occurrence", frames({{1}, {1}}), {1, 1}, {}},
        {"wildcard in the middle spans any audio", frames({{1}, {3}, {4}, {3}, {2}}), {1, -1, 2}, {{0.0f, 0, 5}}},
        {"adjacent wildcards need a blank", frames({{1}, {3}, {blank}, {3}, {2}}), {1, -1, -1, 2}, {{0.0f, 0, 5}}},
        {"wildcard at the end peaks at the last row", frames({{blank}, {1}, {3}, {3}}), {1, -1}, {{0.0f, 1, 4}}},
        {"wildcard at the start begins at frame 0", frames({{3}, {3}, {1}, {blank}}), {-1, 1}, {{0.0f, 0, 3}}},
        {"normalised by real tokens", frames({{1, -1}, {2, -1}, {3, -1}, {4, -1}, {0}}), {1, 2, 3, 4, -1}, {{-1.0f, 0, 5}}},
        {"only wildcards divide by one", frames({{3}, {blank}, {3}}), {-1, -1}, {{0.0f, 0, 3}}},
        {"below the threshold", frames({{1, -9}, {blank}}), {1}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(spot(c.matrix, c.tokens), c.matches) << c.name;
}

TEST(CtcDPAlgorithm, OverlappingMatchesMerge) {
    // Two placements of [1, 2] that touch at frame 2.
    EXPECT_EQ(spot(frames({{1}, {2}, {1}, {2, -2}}), {1, 2}, false), (std::vector<Match>{{0.0f, 0, 2}, {-1.0f, 2, 4}}));
    // The earlier match scores higher, so its score and start stay and its end is stretched to 4.
    // On the next line the later one is better and replaces the first entirely, start included,
    // giving {2, 4} rather than {0, 4}.
    EXPECT_EQ(spot(frames({{1}, {2}, {1}, {2, -2}}), {1, 2}), (std::vector<Match>{{0.0f, 0, 4}}));
    EXPECT_EQ(spot(frames({{1}, {2, -2}, {1}, {2}}), {1, 2}), (std::vector<Match>{{0.0f, 2, 4}}));
    // Apart, they stay two.
    EXPECT_EQ(spot(frames({{1}, {2}, {blank}, {1}, {2}}), {1, 2}).size(), 2u);
}

TEST(CtcDPAlgorithm, OutOfRangeTokensCannotBeEmittedButAnOutOfRangeBlankIsFree) {
    EXPECT_TRUE(spot(frames({{1}, {2}}), {1, 9}).empty());
    // Token 0 is emitted in the first frame at cost 0, and the second frame has to be a blank.
    // Blank 7 lies outside the two columns, so that step adds nothing; emitting the token there
    // instead would cost -3.
    const auto tables = CtcDPAlgorithm::fillDPTable({{0.0f, -1.0f}, {-3.0f, -3.0f}}, {0}, 7);
    EXPECT_FLOAT_EQ(tables.dp[2][1], 0.0f);  // the trailing blank costs nothing
    // The last real emission was in row 1, so trailing blanks do not move the end of the match.
    EXPECT_EQ(tables.lastMatch[2][1], 1);
    EXPECT_EQ(CtcDPAlgorithm::nonWildcardCount({-1, 3, -1, 4}), 2);
}

}  // namespace
}  // namespace sonavox
