/*
 * Checks the steps from two-stream logits to a drawn token: guidance, repetition penalty,
 * temperature, min-p, top-p and the final draw. A twin generator with the same seed predicts each
 * draw, so the tests compare exact tokens instead of frequencies. Sampling changes the logits in
 * place, which some tests inspect and others avoid by building fresh logits per call.
 */
#include "Sonavox/TTS/Chatterbox/Pipeline/ChatterboxSampling.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <vector>

namespace sonavox {
namespace {

// The token that a draw of `r` picks from probabilities `p` by the walk of the sampler.
std::int64_t walk(const std::vector<float>& p, float r) {
    for (std::size_t i = 0; i < p.size(); ++i) {
        if (p[i] <= 0.0f) continue;
        r -= p[i];
        if (r <= 0.0f) return static_cast<std::int64_t>(i);
    }
    return static_cast<std::int64_t>(p.size()) - 1;
}

TEST(ChatterboxSampling, GuidanceMixesTheTwoStreams) {
    const std::vector<float> logits = {1.0f, -2.0f, 0.5f, 3.0f, 2.0f, -1.5f};
    std::vector<float> guided(3);
    ChatterboxSampling::guide(logits, 0.0f, guided);
    EXPECT_EQ(guided, (std::vector<float>{1.0f, -2.0f, 0.5f}));
    // The first half of the logits is pushed away from the second: 1 + 0.5 x (1 - 3) = 0 for the
    // first entry. With scale 0 the first half comes back unchanged.
    ChatterboxSampling::guide(logits, 0.5f, guided);
    EXPECT_EQ(guided, (std::vector<float>{0.0f, -4.0f, 1.5f}));
}

TEST(ChatterboxSampling, NeutralSettingsDrawFromThePlainSoftmax) {
    // Softmax of (0, ln 3) is (1/4, 3/4): one draw per call decides.
    for (std::uint64_t seed = 0; seed < 200; ++seed) {
        std::vector<float> logits = {0.0f, std::log(3.0f)};
        SplitMix64 rng(seed), twin(seed);
        const auto token = ChatterboxSampling::sample(logits, std::vector<std::int64_t>{6561, 1, 1}, 1.0f, 1.0f, 0.0f, 1.0f, rng);
        const auto r = static_cast<float>(twin.nextDouble());
        EXPECT_EQ(token, r <= 0.25f ? 0 : 1) << seed;
        EXPECT_EQ(rng.state, twin.state);
        EXPECT_EQ(logits, (std::vector<float>{0.0f, std::log(3.0f)}));
    }
}

TEST(ChatterboxSampling, PenaltyOncePerIdThenTemperature) {
    std::vector<float> logits = {2.0f, -2.0f, 1.0f, 0.0f};
    SplitMix64 rng(1);
    // Token 0 occurs three times but is halved once, 2 to 1; the negative logit is multiplied
    // instead, -2 to -4, so both become less likely. Id 9000 lies outside the four logits and is
    // skipped.
    ChatterboxSampling::sample(logits, std::vector<std::int64_t>{0, 0, 0, 1, 3, 9000}, 1.0f, 2.0f, 0.0f, 1.0f, rng);
    EXPECT_EQ(logits, (std::vector<float>{1.0f, -4.0f, 1.0f, 0.0f}));

    std::vector<float> cold = {1.0f, 2.0f, -0.5f};
    // Temperatures below 1e-6 act as 1e-6, which avoids a division by zero and scales the logits
    // by a million. The gap is then so wide that the largest logit wins whatever the draw.
    for (const float temperature : {0.0f, 1e-7f, 1e-6f}) {
        cold = {1.0f, 2.0f, -0.5f};
        EXPECT_EQ(ChatterboxSampling::sample(cold, std::vector<std::int64_t>{}, temperature, 1.0f, 0.0f, 1.0f, rng), 1);
        EXPECT_EQ(cold, (std::vector<float>{1e6f, 2e6f, -5e5f})) << temperature;
    }
}

TEST(ChatterboxSampling, MinPAndTopPCutTheTail) {
    // p = (0.5, 0.3, 0.2): min-p 0.5 drops 0.2 (below 0.25) and renormalises to (0.625, 0.375).
    const std::vector<float> logits = {std::log(0.5f), std::log(0.3f), std::log(0.2f)};
    std::set<std::int64_t> drawn;
    for (std::uint64_t seed = 0; seed < 300; ++seed) {
        auto copy = logits;
        SplitMix64 rng(seed), twin(seed);
        const auto token = ChatterboxSampling::sample(copy, std::vector<std::int64_t>{}, 1.0f, 1.0f, 0.5f, 1.0f, rng);
        EXPECT_EQ(token, walk({0.625f, 0.375f, 0.0f}, static_cast<float>(twin.nextDouble()))) << seed;
        drawn.insert(token);
    }
    EXPECT_EQ(drawn, (std::set<std::int64_t>{0, 1}));

    // Four equal probabilities with top-p 0.5: the first two indexes stay, at 1/2 each.
    drawn.clear();
    for (std::uint64_t seed = 0; seed < 300; ++seed) {
        std::vector<float> equal(4, 0.0f);
        SplitMix64 rng(seed), twin(seed);
        const auto token = ChatterboxSampling::sample(equal, std::vector<std::int64_t>{}, 1.0f, 1.0f, 0.0f, 0.5f, rng);
        EXPECT_EQ(token, walk({0.5f, 0.5f, 0.0f, 0.0f}, static_cast<float>(twin.nextDouble()))) << seed;
        drawn.insert(token);
    }
    EXPECT_EQ(drawn, (std::set<std::int64_t>{0, 1}));

    // Nothing positive to draw from: token 0, and the generator still advances.
    std::vector<float> nothing(3, -std::numeric_limits<float>::infinity());
    SplitMix64 rng(4), twin(4);
    EXPECT_EQ(ChatterboxSampling::sample(nothing, std::vector<std::int64_t>{}, 1.0f, 1.0f, 0.0f, 1.0f, rng), 0);
    // One raw step matches the sampler's state, so a call consumes one draw even when the outcome
    // is fixed, and later draws stay aligned.
    twin.next();
    EXPECT_EQ(rng.state, twin.state);
}

}  // namespace
}  // namespace sonavox
