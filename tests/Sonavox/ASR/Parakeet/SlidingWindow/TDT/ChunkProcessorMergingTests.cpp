#include <gtest/gtest.h>

#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"

namespace sonavox {
namespace {

using Token = ChunkProcessor::Token;
using Tokens = std::vector<Token>;
using TokenIdSet = ChunkProcessor::TokenIdSet;

const std::string M = "\u2581";

// (id, timestamp) pairs; the confidence tells the copies of one id apart.
Tokens tokens(std::initializer_list<std::pair<std::int64_t, std::int64_t>> entries, float confidence = 0.5f) {
    Tokens result;
    for (const auto& [id, timestamp] : entries) result.push_back({id, timestamp, confidence, 1});
    return result;
}

std::vector<std::pair<std::int64_t, std::int64_t>> idsAndFrames(const Tokens& merged) {
    std::vector<std::pair<std::int64_t, std::int64_t>> result;
    for (const auto& token : merged) result.emplace_back(token.token, token.timestamp);
    return result;
}

using Pairs = std::vector<std::pair<std::int64_t, std::int64_t>>;

class MergeChunksTest : public ::testing::Test {
protected:
    Pairs merge(const Tokens& left, const Tokens& right, const std::optional<TokenIdSet>& safe = std::nullopt,
                const std::optional<ChunkProcessor::CaseVariantIds>& cases = std::nullopt) const {
        return idsAndFrames(processor.mergeChunks(left, right, safe, cases));
    }

    ChunkProcessor processor;
};

TEST_F(MergeChunksTest, ListsThatDoNotOverlapAreJoined) {
    EXPECT_EQ(merge({}, tokens({{1, 5}})), (Pairs{{1, 5}}));
    EXPECT_EQ(merge(tokens({{1, 5}}), {}), (Pairs{{1, 5}}));
    // The left list ends (frame 10 + one frame) where the right one starts.
    EXPECT_EQ(merge(tokens({{1, 9}, {2, 10}}), tokens({{1, 11}, {2, 12}}), TokenIdSet{}),
              (Pairs{{1, 9}, {2, 10}, {1, 11}, {2, 12}}));
    // Lists that only meet, the right one hearing the left one's last piece a frame later: once.
    const Tokens left{{1, 800, 0.5f, 2}, {2, 804, 0.5f, 2}};
    EXPECT_EQ(merge(left, {{2, 805, 0.6f, 2}, {3, 810, 0.6f, 2}}), (Pairs{{1, 800}, {2, 804}, {3, 810}}));
    EXPECT_EQ(merge(left, {{2, 807, 0.6f, 2}, {3, 810, 0.6f, 2}}), (Pairs{{1, 800}, {2, 804}, {2, 807}, {3, 810}}));
}

TEST_F(MergeChunksTest, RepeatedTokensCloserThanHalfTheOverlapAreMergedOnce) {
    EXPECT_EQ(merge(tokens({{1, 100}, {2, 101}, {3, 102}}), tokens({{2, 101}, {3, 103}, {4, 120}})),
              (Pairs{{1, 100}, {2, 101}, {3, 102}, {4, 120}}));
    // 12 frames (0.96 s) apart the copies match; 13 frames (1.04 s) apart they do not, and the
    // lists are spliced at the middle of the overlap.
    EXPECT_EQ(merge(tokens({{1, 100}, {2, 110}, {5, 125}}), tokens({{1, 112}, {2, 122}, {6, 126}})),
              (Pairs{{1, 100}, {2, 110}, {6, 126}}));
    EXPECT_EQ(merge(tokens({{1, 100}, {2, 110}, {5, 125}}), tokens({{1, 113}, {2, 123}, {6, 126}})),
              (Pairs{{1, 100}, {2, 110}, {2, 123}, {6, 126}}));
}

TEST_F(MergeChunksTest, CaseVariantsMatchAndTheLeftTokenIsKept) {
    // "▁The" (10) at 10.00 s on the left, "▁the" (11) at 10.08 s on the right.
    const ChunkProcessor::CaseVariantIds variants{{10, 11}, {11, 11}};
    const auto left = tokens({{1, 120}, {10, 125}, {2, 126}});
    const auto right = tokens({{11, 126}, {3, 127}});
    EXPECT_EQ(merge(left, right, std::nullopt, variants), (Pairs{{1, 120}, {10, 125}, {3, 127}}));
    // Without the map nothing matches and the lists are spliced at 10.12 s.
    EXPECT_EQ(merge(left, right), (Pairs{{1, 120}, {10, 125}, {2, 126}, {3, 127}}));
    EXPECT_EQ(merge(left, right, std::nullopt, ChunkProcessor::CaseVariantIds{}), merge(left, right));
}

// "▁Sie ▁sie" said twice: the right chunk begins after "▁Sie" and heard only "▁sie", which must
// not be taken for the left chunk's "▁Sie" three frames earlier.
TEST_F(MergeChunksTest, CaseVariantsOfDifferentAudioDoNotMatch) {
    const ChunkProcessor::CaseVariantIds variants{{10, 11}, {11, 11}};
    Tokens left{{1, 90, 0.5f, 2}, {10, 100, 0.5f, 2}, {11, 103, 0.5f, 2}};
    Tokens right{{11, 103, 0.6f, 2}, {2, 106, 0.6f, 2}};
    EXPECT_EQ(merge(left, right, std::nullopt, variants), (Pairs{{1, 90}, {10, 100}, {11, 103}, {2, 106}}));
    // A frame apart with a duration of one they touch: one word.
    left = {{1, 90, 0.5f, 1}, {10, 101, 0.5f, 1}};
    right = {{11, 100, 0.6f, 1}, {2, 106, 0.6f, 1}};
    EXPECT_EQ(merge(left, right, std::nullopt, variants), (Pairs{{1, 90}, {10, 101}, {2, 106}}));
}

TEST_F(MergeChunksTest, ARunOfHalfTheLeftOverlapIsUsedElseTheCommonSubsequence) {
    // Left a b c x d y, right a b c z d w, all at the same frames.
    const auto left = tokens({{1, 100}, {2, 101}, {3, 102}, {20, 103}, {4, 104}, {21, 105}});
    const auto right = tokens({{1, 100}, {2, 101}, {3, 102}, {30, 103}, {4, 104}, {31, 105}});
    EXPECT_EQ(merge(left, right), (Pairs{{1, 100}, {2, 101}, {3, 102}, {30, 103}, {4, 104}, {31, 105}}));
    // A run of 2 of 6 is too short: the matches a b d split the lists, equal gaps from the left.
    const auto shortLeft = tokens({{1, 100}, {2, 101}, {22, 102}, {20, 103}, {4, 104}, {21, 105}});
    const auto shortRight = tokens({{1, 100}, {2, 101}, {32, 102}, {30, 103}, {4, 104}, {31, 105}});
    EXPECT_EQ(merge(shortLeft, shortRight), (Pairs{{1, 100}, {2, 101}, {22, 102}, {20, 103}, {4, 104}, {31, 105}}));
}

TEST_F(MergeChunksTest, TheLongerGapBetweenMatchesWins) {
    const auto left = tokens({{1, 100}, {20, 101}, {3, 102}, {21, 103}, {5, 104}, {22, 105}});
    const auto right = tokens({{1, 100}, {30, 101}, {31, 101}, {3, 102}, {32, 103}, {5, 104}, {33, 106}});
    EXPECT_EQ(merge(left, right), (Pairs{{1, 100}, {30, 101}, {31, 101}, {3, 102}, {21, 103}, {5, 104}, {33, 106}}));
}

TEST_F(MergeChunksTest, OfTwoEqualRunsTheFirstFoundIsUsed) {
    EXPECT_EQ(merge(tokens({{1, 100}, {2, 101}, {9, 102}, {1, 103}, {2, 104}}), tokens({{1, 101}, {2, 102}, {7, 103}})),
              (Pairs{{1, 100}, {2, 101}, {7, 103}}));
}

TEST_F(MergeChunksTest, AWordCutByTheChunkEdgeIsTakenWholeFromTheRight) {
    // ▁hello (1) ▁wor (2) | ▁hello ▁wor ld (3) ▁peace (4)
    const TokenIdSet safe{1, 2, 4};
    const auto merged = processor.mergeChunks(tokens({{1, 100}, {2, 105}}, 0.1f),
                                              tokens({{1, 100}, {2, 105}, {3, 108}, {4, 112}}, 0.9f), safe, std::nullopt);
    EXPECT_EQ(idsAndFrames(merged), (Pairs{{1, 100}, {2, 105}, {3, 108}, {4, 112}}));
    EXPECT_EQ(merged[0].confidence, 0.1f);
    EXPECT_EQ(merged[1].confidence, 0.9f);
    // No word starts at all: the left list's tail is kept and the right list follows the match.
    EXPECT_EQ(merge(tokens({{1, 100}, {2, 101}, {20, 103}}), tokens({{1, 100}, {2, 101}, {30, 104}, {31, 106}}), TokenIdSet{}),
              (Pairs{{1, 100}, {2, 101}, {20, 103}, {30, 104}, {31, 106}}));
}

TEST_F(MergeChunksTest, MidpointSpliceKeepsWordsWhole) {
    // A single-token overlap goes straight to the midpoint.
    EXPECT_EQ(merge(tokens({{1, 100}, {2, 131}}), tokens({{3, 129}, {4, 140}})), (Pairs{{1, 100}, {4, 140}}));
    // Word starts 1 and 2; the left cut falls inside a word with no start after it.
    const auto left = tokens({{1, 100}, {2, 110}, {20, 116}});
    const auto right = tokens({{30, 112}, {31, 118}, {32, 125}});
    EXPECT_EQ(merge(left, right), (Pairs{{1, 100}, {2, 110}, {31, 118}, {32, 125}}));
    EXPECT_EQ(merge(left, right, TokenIdSet{1, 2}), (Pairs{{1, 100}, {2, 110}, {20, 116}, {31, 118}, {32, 125}}));
    EXPECT_EQ(merge(left, right, TokenIdSet{1, 2, 32}), (Pairs{{1, 100}, {2, 110}, {20, 116}, {32, 125}}));
    // The final mark heard by both a frame apart, on either side of the midpoint: once.
    EXPECT_EQ(merge(tokens({{1, 1083}, {4, 1088}}), tokens({{4, 1087}}), TokenIdSet{1, 4}), (Pairs{{1, 1083}, {4, 1087}}));
}

TEST(ChunkTokenTables, SpliceSafeIdsBeginWordsOrAreOnlyPunctuation) {
    const ChunkProcessor::Vocabulary vocabulary{
        {1, M + "hello"}, {2, "ld"}, {3, "."}, {4, "$"}, {5, ""}, {6, " space"}, {7, "\u00BB,"}, {8, "a."}, {9, M},
    };
    EXPECT_EQ(ChunkProcessor::spliceSafeTokenIds(vocabulary), (TokenIdSet{1, 3, 4, 6, 7, 9}));
    EXPECT_EQ(ChunkProcessor::spliceSafeTokenIds({{1, "ab"}, {2, "cd"}}), TokenIdSet{});
    EXPECT_EQ(ChunkProcessor::spliceSafeTokenIds({}), std::nullopt);
}

TEST(ChunkTokenTables, CaseVariantsMapToTheirLowerCasePiece) {
    const ChunkProcessor::Vocabulary vocabulary{
        {1, M + "The"}, {2, M + "the"}, {3, M + "THE"}, {4, "The"}, {5, "the"}, {6, M + "\u00DCber"},
        {7, M + "\u00FCber"}, {8, M + "AB"}, {9, M + "Ab"}, {10, "x"}, {11, M + "u\u0308ber"},
    };
    EXPECT_EQ(ChunkProcessor::caseVariantCanonicalIds(vocabulary),
              (ChunkProcessor::CaseVariantIds{{1, 2}, {2, 2}, {3, 2}, {4, 5}, {5, 5}, {6, 7}, {7, 7}, {11, 7},
                                              {8, 8}, {9, 8}}));
    EXPECT_EQ(ChunkProcessor::caseVariantCanonicalIds({{1, "a"}, {2, "b"}}), std::nullopt);
    EXPECT_EQ(ChunkProcessor::caseVariantCanonicalIds({}), std::nullopt);
}

TEST(ChunkTokenTables, TimestampsNeverGoBack) {
    const Tokens input{{1, 5, 0.1f, 1}, {2, 7, 0.2f, 2}, {3, 6, 0.3f, 3}, {4, 9, 0.4f, 4}, {5, 8, 0.5f, 5}};
    const Tokens expected{{1, 5, 0.1f, 1}, {2, 7, 0.2f, 2}, {3, 7, 0.3f, 3}, {4, 9, 0.4f, 4}, {5, 9, 0.5f, 5}};
    EXPECT_EQ(ChunkProcessor::enforceMonotonicTimestamps(input), expected);
    EXPECT_EQ(ChunkProcessor::enforceMonotonicTimestamps({{1, 5, 0.1f, 1}}), (Tokens{{1, 5, 0.1f, 1}}));
}

}  // namespace
}  // namespace sonavox
