/*
 * Pins the two deterministic inputs of the diffusion sampler: seeded Gaussian noise and the Karras
 * sigma schedule. The noise tests compare drawn values and the generator's state with fixed
 * numbers, so a changed draw order shows at once. The schedule tests cover a full curve, the
 * shortest legal one and the refusal below it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Sonavox/TTS/StyleTTS2/Pipeline/Sampler/StyleTTS2DiffusionSchedule.hpp"
#include "Sonavox/TTS/StyleTTS2/Pipeline/Sampler/StyleTTS2NoiseSource.hpp"
#include "Sonavox/TTS/StyleTTS2/StyleTTS2Error.hpp"

namespace sonavox {
namespace {

TEST(StyleTTS2NoiseSource, CheckValuesAndTheZeroSeed) {
    const struct {
        std::uint64_t seed;
        std::vector<float> first;
    } table[] = {
        {42, {0.414720F, -0.891886F, 1.729593F}},
        {0, {-0.538383F, 0.871572F, -0.178760F}},
        {0xDEADBEEFCAFEBABEULL, {-0.538383F, 0.871572F, -0.178760F}},
    };
    // Seed 0 is swapped for 0xDEADBEEFCAFEBABE, so the last two rows must agree. The expected
    // state is an unsigned 64-bit sum and may wrap.
    for (const auto& row : table) {
        StyleTTS2NoiseSource source(row.seed);
        const auto values = source.nextGaussianArray(3);
        ASSERT_EQ(values.size(), 3U);
        for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(values[i], row.first[i], 1e-6) << row.seed << " #" << i;
        // Two SplitMix64 outputs a value.
        EXPECT_EQ(source.state, (row.seed == 0 ? 0xDEADBEEFCAFEBABEULL : row.seed) + 6 * 0x9E3779B97F4A7C15ULL);
    }
    StyleTTS2NoiseSource one(7);
    StyleTTS2NoiseSource other(7);
    const auto longer = one.nextGaussianArray(1000);
    for (float value : longer) EXPECT_EQ(value, other.nextGaussian());
    // A count of zero must draw nothing, or the two states compared next would differ.
    EXPECT_TRUE(one.nextGaussianArray(0).empty());
    EXPECT_EQ(one.state, other.state);
}

TEST(StyleTTS2NoiseSourceDeathTest, ANegativeCountStops) {
    StyleTTS2NoiseSource source(1);
    EXPECT_DEATH(source.nextGaussianArray(-1), "precondition failed");
}

TEST(StyleTTS2DiffusionSchedule, KarrasSigmas) {
    const auto sigmas = StyleTTS2DiffusionSchedule::karrasSigmas(5, 1e-4, 3.0, 9.0);
    const std::vector<double> expected{3.0, 0.557915, 0.0703622, 0.00475782, 0.0001, 0};
    ASSERT_EQ(sigmas.size(), expected.size());
    // The tolerance is relative, so for the closing sigma it shrinks to zero and demands an exact
    // 0.
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(sigmas[i], expected[i], expected[i] * 1e-5) << i;
    EXPECT_EQ(sigmas.back(), 0.0);
    const auto two = StyleTTS2DiffusionSchedule::karrasSigmas(2, 0.5, 2.0, 7.0);
    ASSERT_EQ(two.size(), 3U);
    EXPECT_NEAR(two[0], 2.0, 1e-12);
    EXPECT_NEAR(two[1], 0.5, 1e-12);
    EXPECT_EQ(two[2], 0.0);
    // The Karras ramp divides by steps minus one, so a single step has to be refused.
    try {
        StyleTTS2DiffusionSchedule::karrasSigmas(1, 1e-4, 3.0, 9.0);
        FAIL() << "one step has no schedule";
    } catch (const StyleTTS2Error& error) {
        EXPECT_EQ(error.kind(), StyleTTS2Error::Kind::invalidTensorShape);
        EXPECT_EQ(error.errorDescription(), "StyleTTS2 karras_sigmas tensor shape mismatch: expected at least 2 steps, got 1");
    }
}

}  // namespace
}  // namespace sonavox
