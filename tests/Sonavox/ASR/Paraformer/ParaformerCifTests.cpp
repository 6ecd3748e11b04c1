/*
 * Checks how frame weights are summed into tokens, one firing whenever the sum reaches one, and
 * how a frame count picks an encoder bucket.
 */
#include "Sonavox/ASR/Paraformer/ParaformerCif.hpp"

#include <gtest/gtest.h>

#include "Sonavox/ASR/Paraformer/ParaformerConfig.hpp"

namespace sonavox {
namespace {

using Rows = std::vector<std::vector<float>>;

TEST(ParaformerCif, FiresWhereTheIntegratedWeightReachesOne) {
    const Rows rows = {{1, 0}, {0, 1}, {2, 2}};
    struct Case {
        const char* name;
        std::vector<float> alphas;
        Rows embeds;
        std::vector<int> fires;
    };
    // A tail of 0.45 follows the last frame: 0.3 only gets to 0.75, while 0.6 reaches 1.05 and
    // fires at index 3 with 0.6·r2 = (1.2, 1.2). In the surplus case the second token is 1.5·r0 -
    // 0.5·r1 = (1.5, -0.5), its weights again summing to one.
    const Case cases[] = {
        {"the tail lifts 0.3 to 0.75: no second token", {0.5f, 0.5f, 0.3f}, {{0.5f, 0.5f}}, {1}},
        {"the tail fires 0.6", {0.5f, 0.5f, 0.6f}, {{0.5f, 0.5f}, {1.2f, 1.2f}}, {1, 3}},
        // 2.5 fires once with 1.0·r0 and carries 1.5·r0, so the next frame fires whatever its weight.
        {"a surplus is carried", {2.5f, 0.0f, 0.0f}, {{1, 0}, {1.5f, -0.5f}}, {0, 1}},
        {"never reaching one", {0.2f, 0.2f, 0.1f}, {}, {}},
    };
    for (const auto& c : cases) {
        const auto [embeds, fires] = ParaformerCif::integrateAndFireWithFireFrames(rows, c.alphas);
        EXPECT_EQ(fires, c.fires) << c.name;
        ASSERT_EQ(embeds.size(), c.embeds.size()) << c.name;
        for (std::size_t k = 0; k < embeds.size(); ++k) {
            for (std::size_t d = 0; d < 2; ++d) EXPECT_FLOAT_EQ(embeds[k][d], c.embeds[k][d]) << c.name << " " << k;
        }
    }
    const auto [none, noFires] = ParaformerCif::integrateAndFireWithFireFrames({}, {});
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(noFires.empty());
}

TEST(ParaformerConfig, PicksTheSmallestBucketThatHoldsTheFrames) {
    // Both sides of a bucket's edge are covered, such as 128 and 129. Counts below one take the
    // smallest bucket, and counts above 1800 get 1800 although it cannot hold them.
    const std::pair<int, int> cases[] = {{-3, 128}, {0, 128}, {1, 128}, {128, 128}, {129, 256},
                                         {512, 512}, {513, 1024}, {1800, 1800}, {5000, 1800}};
    for (const auto& [frames, bucket] : cases) EXPECT_EQ(ParaformerConfig::pickEncoderBucket(frames), bucket) << frames;
}

}  // namespace
}  // namespace sonavox
