#include "Sonavox/ASR/Shared/TokenStreamMerge.hpp"

#include <gtest/gtest.h>

namespace sonavox {
namespace {

using Tokens = std::vector<std::int32_t>;

TEST(TokenStreamMerge, JoinsWhereTheStreamsOverlap) {
    struct Case {
        const char* name;
        Tokens prefix;
        Tokens suffix;
        std::size_t windowTokens;
        Tokens expected;
    };
    const Case cases[] = {
        {"overlap at the prefix's end", {1, 2, 3, 4, 5, 6}, {3, 4, 5, 6, 7, 8}, 32, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"a run of three is too short", {1, 2, 3, 4, 5, 6}, {4, 5, 6, 7, 8}, 32, {1, 2, 3, 4, 5, 6, 4, 5, 6, 7, 8}},
        {"the suffix's lead-in goes with the run", {9, 3, 4, 5, 6}, {7, 3, 4, 5, 6, 8}, 32, {9, 3, 4, 5, 6, 8}},
        // The prefix after the run is the suffix's overlap read differently: it is not kept twice.
        {"a disagreement after the run",
         {1, 2, 3, 4, 5, 6, 100, 8, 9},
         {3, 4, 5, 6, 200, 8, 9, 10},
         32,
         {1, 2, 3, 4, 5, 6, 200, 8, 9, 10}},
        // Runs 1-4 and 5-8 are equally long; the first to end in the prefix's tail decides.
        {"equal runs: the first in the prefix wins",
         {1, 2, 3, 4, 0, 5, 6, 7, 8},
         {5, 6, 7, 8, 9, 1, 2, 3, 4, 10},
         32,
         {1, 2, 3, 4, 10}},
        {"empty prefix", {}, {1, 2}, 32, {1, 2}},
        {"empty suffix", {1, 2}, {}, 32, {1, 2}},
        {"no window", {1, 2, 3, 4}, {1, 2, 3, 4}, 0, {1, 2, 3, 4, 1, 2, 3, 4}},
        // Only the last windowTokens of the prefix are searched.
        {"run outside the tail", {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 9}, 4, {1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 9}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mergeTokenStreams(c.prefix, c.suffix, c.windowTokens, 4), c.expected) << c.name;
    }
    EXPECT_EQ(mergeTokenStreams({1, 2, 3}, {2, 3, 4}, 32, 0), (Tokens{1, 2, 3, 4}));
    EXPECT_EQ(mergeTokenStreams({1, 2}, {3, 4}, 32, 0), (Tokens{1, 2, 3, 4}));
}

}  // namespace
}  // namespace sonavox
