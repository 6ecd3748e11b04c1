#include "ParlantoCore/FormattingRevision/LongestCommonSubsequence.hpp"

#include <gtest/gtest.h>

#include <random>

namespace parlanto::core {
namespace {

// The plain table: a direction per cell, equal elements diagonal, ties up; walked back from the end.
std::vector<std::size_t> byTable(const std::vector<std::uint32_t>& source, const std::vector<std::uint32_t>& target) {
    const std::size_t m = source.size(), n = target.size();
    std::vector<std::vector<int>> length(m + 1, std::vector<int>(n + 1, 0));
    std::vector<std::vector<char>> direction(m + 1, std::vector<char>(n + 1, 'u'));
    for (std::size_t i = 1; i <= m; ++i) {
        for (std::size_t j = 1; j <= n; ++j) {
            if (source[i - 1] == target[j - 1]) {
                length[i][j] = length[i - 1][j - 1] + 1;
                direction[i][j] = 'd';
            } else if (length[i - 1][j] >= length[i][j - 1]) {
                length[i][j] = length[i - 1][j];
            } else {
                length[i][j] = length[i][j - 1];
                direction[i][j] = 'l';
            }
        }
    }
    std::vector<std::size_t> matchOf(n, unmatched);
    for (std::size_t i = m, j = n; i >= 1 && j >= 1;) {
        if (direction[i][j] == 'd') {
            matchOf[--j] = --i;
        } else if (direction[i][j] == 'l') {
            --j;
        } else {
            --i;
        }
    }
    return matchOf;
}

TEST(LongestCommonSubsequence, PairsLikeTheTableOfPrefixLengths) {
    // Ties: "a b" against "b a" keeps the target's "a" (a source element is dropped first).
    EXPECT_EQ(longestCommonSubsequence({1, 2}, {2, 1}), (std::vector<std::size_t>{unmatched, 0}));
    EXPECT_TRUE(longestCommonSubsequence({}, {}).empty());
    EXPECT_EQ(longestCommonSubsequence({}, {1, 2}), (std::vector<std::size_t>{unmatched, unmatched}));

    // Few distinct elements make many ties; lengths around the 64-element words carry across them.
    std::mt19937 random(3);
    for (const std::size_t length : {1, 5, 63, 64, 65, 127, 128, 129, 300}) {
        for (const std::uint32_t alphabet : {2u, 3u, 7u}) {
            for (int round = 0; round < 4; ++round) {
                std::vector<std::uint32_t> source, target;
                for (std::size_t k = 0; k < length + random() % 20; ++k) source.push_back(random() % alphabet);
                for (std::size_t k = 0; k < length; ++k) target.push_back(random() % alphabet);
                EXPECT_EQ(longestCommonSubsequence(source, target), byTable(source, target))
                    << length << " elements of " << alphabet;
            }
        }
    }
}

}  // namespace
}  // namespace parlanto::core
