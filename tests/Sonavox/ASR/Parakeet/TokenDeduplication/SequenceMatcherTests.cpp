/*
 * Pins down the three searches of SequenceMatcher on short integer sequences: suffix against
 * prefix, a bounded common run, and the longest common subsequence. Expected matches read as start
 * in the first sequence, start in the second, and length. The element comparison is passed in by
 * the caller, so the last test uses an asymmetric one to fix its argument order.
 */
#include "Sonavox/ASR/Parakeet/TokenDeduplication/SequenceMatcher.hpp"

#include <gtest/gtest.h>

namespace sonavox {
namespace {

using Ints = std::vector<int>;
using Matches = std::vector<SequenceMatch>;

const auto equal = [](int a, int b) { return a == b; };

TEST(SequenceMatcher, SuffixPrefixTakesTheLongestOverlapOfTwoOrMore) {
    // Columns are previous, current, the overlap limit and the expected match. In the first row
    // the last two of previous, [2, 3], equal the first two of current, which gives start 1, start
    // 0, length 2.
    const std::tuple<Ints, Ints, std::int64_t, std::optional<SequenceMatch>> cases[] = {
        {{1, 2, 3}, {2, 3, 4}, 12, SequenceMatch{1, 0, 2}},
        {{1, 2, 3}, {3, 4}, 12, std::nullopt},               // one element never counts
        {{5, 6, 7, 8}, {5, 6, 7, 8, 9}, 3, std::nullopt},    // only 3 elements of each side compared
        {{5, 6, 7, 8}, {5, 6, 7, 8, 9}, 4, SequenceMatch{0, 0, 4}},
        {{1, 2, 1, 2}, {1, 2, 1, 2, 5}, 12, SequenceMatch{0, 0, 4}},  // longest, not the first found
        {{1, 2}, {1}, 12, std::nullopt},
        {{}, {1, 2}, 12, std::nullopt},
    };
    for (const auto& [previous, current, maxOverlap, expected] : cases) {
        EXPECT_EQ(SequenceMatcher::findSuffixPrefixMatch(previous, current, maxOverlap, equal), expected)
            << testing::PrintToString(previous) << " " << testing::PrintToString(current);
    }
}

TEST(SequenceMatcher, BoundedSubstringSearchesTheEndOfPreviousAndTheStartOfCurrent) {
    // The two numbers are how many trailing elements of previous are searched and the bound on
    // where a run may start in current. Bound 1 admits only position 0, so [3, 4] at position 1 is
    // refused. A run of one element is no match here either.
    const std::tuple<Ints, Ints, std::int64_t, std::int64_t, std::optional<SequenceMatch>> cases[] = {
        {{1, 2, 3, 4, 5}, {9, 3, 4, 7}, 5, 20, SequenceMatch{2, 1, 2}},
        {{1, 2, 3, 4, 5}, {9, 3, 4, 7}, 5, 1, std::nullopt},  // the run starts at current position 1
        {{1, 2, 3, 4, 5}, {9, 3, 4, 7}, 2, 20, std::nullopt}, // [3, 4] is not among the last two
        {{7, 8, 1, 7, 8}, {7, 8, 2}, 5, 20, SequenceMatch{0, 0, 2}},  // earliest previous start wins
        {{1, 2, 3}, {0, 0, 2, 3, 1, 2, 3}, 3, 20, SequenceMatch{0, 4, 3}},  // longest run first
        {{1, 2, 3}, {0, 2, 3, 1, 2}, 3, 20, SequenceMatch{0, 3, 2}},  // then earliest in previous
        {{1}, {1, 2}, 5, 20, std::nullopt},
    };
    for (const auto& [previous, current, maxSearch, boundary, expected] : cases) {
        EXPECT_EQ(SequenceMatcher::findBoundedSubstringMatch(previous, current, maxSearch, boundary, equal), expected)
            << testing::PrintToString(previous) << " " << testing::PrintToString(current) << " " << maxSearch << " "
            << boundary;
    }
}

TEST(SequenceMatcher, LongestCommonSubsequenceIsAscendingSingleMatches) {
    EXPECT_EQ(SequenceMatcher::findLongestCommonSubsequence(Ints{1, 2, 3}, Ints{1, 3}, equal),
              (Matches{{0, 0, 1}, {2, 1, 1}}));
    // A tie in the backtrack moves along the right sequence first.
    EXPECT_EQ(SequenceMatcher::findLongestCommonSubsequence(Ints{1, 2}, Ints{2, 1}, equal), (Matches{{1, 0, 1}}));
    // The common elements 2, 4 and 5 sit at 1, 3, 4 on the left and 1, 2, 4 on the right; each is
    // a match of length 1.
    EXPECT_EQ(SequenceMatcher::findLongestCommonSubsequence(Ints{1, 2, 3, 4, 5}, Ints{9, 2, 4, 8, 5}, equal),
              (Matches{{1, 1, 1}, {3, 2, 1}, {4, 4, 1}}));
    EXPECT_EQ(SequenceMatcher::findLongestCommonSubsequence(Ints{1}, Ints{2}, equal), Matches{});
}

TEST(SequenceMatcher, CallsTheMatcherWithTheLeftElementFirst) {
    // Swapping the arguments would break the matches: 2 pairs with 12 because 12 == 2 + 10, but 2
    // is not 12 + 10.
    const auto rightIsTenMore = [](int left, int right) { return right == left + 10; };
    EXPECT_EQ(SequenceMatcher::findSuffixPrefixMatch(Ints{1, 2, 3}, Ints{12, 13, 4}, 12, rightIsTenMore),
              (SequenceMatch{1, 0, 2}));
    EXPECT_EQ(SequenceMatcher::findBoundedSubstringMatch(Ints{1, 2, 3}, Ints{0, 12, 13}, 3, 20, rightIsTenMore),
              (SequenceMatch{1, 1, 2}));
    // Neighbouring pairs stay two matches of length 1 and are not merged into one run.
    EXPECT_EQ(SequenceMatcher::findLongestCommonSubsequence(Ints{1, 2}, Ints{11, 12}, rightIsTenMore),
              (Matches{{0, 0, 1}, {1, 1, 1}}));
    // The same values with the sides exchanged match nothing, so the search does not try the
    // reverse order.
    EXPECT_EQ(SequenceMatcher::findLongestCommonSubsequence(Ints{11, 12}, Ints{1, 2}, rightIsTenMore), Matches{});
}

}  // namespace
}  // namespace sonavox
