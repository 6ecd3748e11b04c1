/*
 * Pins how a recording is split into blocks: commit ranges follow one another without a gap, a
 * block's audio reaches past its commit range by the overlap but not past the recording, and a cut
 * leaves its nominal place only for a quieter one. The expected numbers assume 16,000 samples a
 * second, so 60 s is 960,000.
 */
#include "ParlantoCore/ReconciliationBlocks/ReconciliationBlocks.hpp"

#include <gtest/gtest.h>

namespace parlanto::core {
namespace {

using Block = ReconciliationBlocks::Block;

// Alternating signs at one magnitude make every stretch equally loud, so no place is quieter than
// the nominal cut.
std::vector<float> loud(std::size_t count) {
    std::vector<float> samples(count);
    for (std::size_t index = 0; index < count; ++index) samples[index] = index % 2 ? 0.1f : -0.1f;
    return samples;
}

TEST(ReconciliationBlocks, ShortAndEmptyRecordings) {
    EXPECT_TRUE(ReconciliationBlocks::plan({}, 60, 8).empty());
    const std::vector<float> tenSeconds(160'000);
    EXPECT_EQ(ReconciliationBlocks::plan(tenSeconds, 60, 8),
              (std::vector<Block>{{.audio = {0, 160'000}, .commit = {0, 160'000}}}));
}

TEST(ReconciliationBlocks, SilenceIsCutAtTheNominalEnds) {
    const std::vector<float> silence(2'400'000);
    // The 8 s overlap is 128,000 samples: the middle block commits 960,000 to 1,920,000 and its
    // audio runs from 832,000 to 2,048,000. The outer edges of the first and last blocks have no
    // neighbour and stop at the recording's bounds.
    EXPECT_EQ(ReconciliationBlocks::plan(silence, 60, 8),
              (std::vector<Block>{{.audio = {0, 1'088'000}, .commit = {0, 960'000}},
                                  {.audio = {832'000, 2'048'000}, .commit = {960'000, 1'920'000}},
                                  {.audio = {1'792'000, 2'400'000}, .commit = {1'920'000, 2'400'000}}}));
}

TEST(ReconciliationBlocks, LoudAudioKeepsNominalCutsAndTheSearchStopsBeforeTheEnd) {
    const auto blocks = ReconciliationBlocks::plan(loud(3 * 480'000 + 7), 30, 2);
    ASSERT_EQ(blocks.size(), 4u);
    for (std::size_t index = 0; index < 3; ++index) EXPECT_EQ(blocks[index].commit.upperBound, (index + 1) * 480'000);
    // The seven samples left over form a block of their own instead of joining the one before.
    EXPECT_EQ(blocks[3].commit, (ReconciliationBlocks::Range{1'440'000, 1'440'007}));
    const auto justOver = ReconciliationBlocks::plan(loud(960'000 + 1'000), 60, 8);
    ASSERT_EQ(justOver.size(), 2u);
    EXPECT_EQ(justOver[0].commit.upperBound, 960'000u);
    EXPECT_EQ(justOver[1].commit, (ReconciliationBlocks::Range{960'000, 961'000}));
}

TEST(ReconciliationBlocks, CutsMoveToTheNearestQuietGridPoint) {
    // Loud throughout except two quiet stretches: around 3.2 s before and 2.56 s after the nominal
    // end of the first block (960,000); the later one is nearer.
    auto samples = loud(1'500'000);
    // Zeroes the 5,120 samples around the centre, which must lie at least 2,560 from either end to
    // stay inside the vector.
    const auto quiet = [&](std::size_t centre) {
        std::fill(samples.begin() + static_cast<std::ptrdiff_t>(centre - 2'560),
                  samples.begin() + static_cast<std::ptrdiff_t>(centre + 2'560), 0.0f);
    };
    quiet(960'000 - 51'200);
    quiet(960'000 + 40'960);
    const auto blocks = ReconciliationBlocks::plan(samples, 60, 8);
    ASSERT_GE(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].commit.upperBound, 1'000'960u);
    EXPECT_EQ(blocks[1].commit.lowerBound, 1'000'960u);
    // Equally near on both sides: the earlier wins.
    auto even = loud(1'500'000);
    std::fill(even.begin() + 960'000 - 25'600 - 2'560, even.begin() + 960'000 - 25'600 + 2'560, 0.0f);
    std::fill(even.begin() + 960'000 + 25'600 - 2'560, even.begin() + 960'000 + 25'600 + 2'560, 0.0f);
    EXPECT_EQ(ReconciliationBlocks::plan(even, 60, 8)[0].commit.upperBound, 960'000u - 25'600u);
}

}  // namespace
}  // namespace parlanto::core
