/*
 * Pins the default values of the engine configuration and the way its constructor adjusts
 * out-of-range arguments. The tests build a configuration and read it back through its accessors,
 * so they see the stored value rather than the one passed in.
 */
#include "Sonavox/ASR/Parakeet/ASRConfig.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace sonavox {
namespace {

// Arguments other than the three parameters repeat the defaults. They are positional and several
// are plain bools, so a swapped pair would still compile.
ASRConfig withConcurrencyAndGap(std::int64_t concurrency, double minGapSeconds, std::optional<bool> melChunkContext = std::nullopt) {
    return ASRConfig(16000, TdtConfig::default_(), 1024, concurrency, true, 480000, melChunkContext, false, true, minGapSeconds);
}

TEST(ASRConfig, DefaultsAreTheEnginesSettings) {
    const auto& config = ASRConfig::default_();
    EXPECT_EQ(config.sampleRate(), 16000);
    EXPECT_EQ(config.tdtConfig(), TdtConfig::default_());
    EXPECT_EQ(config.encoderHiddenSize(), 1024);
    EXPECT_EQ(config.parallelChunkConcurrency(), 4);
    EXPECT_TRUE(config.streamingEnabled());
    EXPECT_EQ(config.streamingThreshold(), 480000);
    EXPECT_FALSE(config.melChunkContextOverride().has_value());
    EXPECT_FALSE(config.dualDecodeArbitration());
    EXPECT_TRUE(config.seamGapRepair());
    EXPECT_EQ(config.seamGapRepairMinGapSeconds(), 1.5);
    EXPECT_EQ(ASRConfig(), config);
}

TEST(ASRConfig, ClampsConcurrencyAndTheSmallestSeamGap) {
    // Zero and negative concurrency both become 1; larger values such as 6 pass through unchanged.
    for (const auto& [given, stored] : {std::pair<std::int64_t, std::int64_t>{0, 1}, {-3, 1}, {1, 1}, {6, 6}}) {
        EXPECT_EQ(withConcurrencyAndGap(given, 1.5).parallelChunkConcurrency(), stored) << given;
    }
    const double huge = std::numeric_limits<double>::max();
    const double infinity = std::numeric_limits<double>::infinity();
    // Values under 0.5 rise to it, so 0.2 is stored as 0.5. NaN lands there too, though it
    // compares false with every number and could slip through a careless clamp.
    const std::pair<double, double> gaps[] = {
        {0.2, 0.5}, {2.0, 2.0}, {std::nan(""), 0.5}, {-infinity, 0.5},
        // Kept finite, so that the gap in encoder frames stays a representable integer.
        {infinity, ASRConfig::maxSeamGapRepairMinGapSeconds}, {huge, ASRConfig::maxSeamGapRepairMinGapSeconds},
    };
    for (const auto& [given, stored] : gaps) EXPECT_EQ(withConcurrencyAndGap(4, given).seamGapRepairMinGapSeconds(), stored) << given;
}

TEST(ASRConfig, MelChunkContextIsTheOverrideOrTrue) {
    EXPECT_TRUE(withConcurrencyAndGap(4, 1.5).melChunkContext());
    EXPECT_TRUE(withConcurrencyAndGap(4, 1.5, true).melChunkContext());
    EXPECT_FALSE(withConcurrencyAndGap(4, 1.5, false).melChunkContext());
    // An unset optional does not equal false, so this tells an explicit false from no override.
    EXPECT_EQ(withConcurrencyAndGap(4, 1.5, false).melChunkContextOverride(), false);
}

}  // namespace
}  // namespace sonavox
