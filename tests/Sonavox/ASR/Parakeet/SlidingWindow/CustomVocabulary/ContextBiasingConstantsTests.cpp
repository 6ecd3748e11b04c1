/*
 * Checks the default tuning values, some chosen by vocabulary size and others read from
 * environment variables. The tables pair an input with the value expected from it, covering tier
 * edges and malformed text. The variables are read when a default is asked for, so a test sets the
 * environment first and calls the function afterwards.
 */
#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "tests/support/ScopedEnvironment.hpp"

namespace sonavox {
namespace {

namespace constants = ContextBiasingConstants;

TEST(ContextBiasingConstants, VocabularySizeTiersAtTheirEdges) {
    // The tiers change between 10 and 11 and between 100 and 101. A zero or negative count falls
    // into the smallest tier instead of failing.
    const std::pair<std::int64_t, float> cases[] = {{-3, 0.50f}, {0, 0.50f}, {1, 0.50f},  {10, 0.50f},
                                                     {11, 0.55f}, {100, 0.55f}, {101, 0.60f}, {100000, 0.60f}};
    for (const auto& [count, similarity] : cases) {
        const auto config = constants::rescorerConfig(count);
        EXPECT_FLOAT_EQ(config.minSimilarity, similarity) << count;
        EXPECT_FLOAT_EQ(config.cbw, 4.5f) << count;
    }
}

TEST(ContextBiasingConstants, EnvironmentDefaultsParseWholeValuesOrFallBack) {
    // The whole string must be a decimal integer. A sign is accepted and no range is enforced, so
    // "-1" gives -1, but a leading space, a fraction, a hex prefix or a number too large for 64
    // bits gives the default of 1.
    const std::pair<std::optional<std::string>, std::int64_t> pivots[] = {
        {std::nullopt, 1}, {"abc", 1}, {" 2", 1}, {"2", 2}, {"+3", 3}, {"-1", -1}, {"3.0", 1}, {"0x3", 1}, {"", 1},
        {"99999999999999999999", 1},
    };
    for (const auto& [value, expected] : pivots) {
        // Declared inside the loop, so it is destroyed before the next row starts.
        testsupport::ScopedEnvironment environment;
        environment.assign("SONIQ_CBW_TAPER_PIVOT", value);
        EXPECT_EQ(constants::defaultShortTermCbwTaperPivot(), expected) << value.value_or("<unset>");
    }
    // Same whole-value rule for floats: exponent notation works ("1e-1" is 0.1), while a decimal
    // comma or stray blanks give 2.0.
    const std::pair<std::optional<std::string>, float> exponents[] = {
        {std::nullopt, 2.0f}, {"1.5", 1.5f}, {"1.5 ", 2.0f}, {" 1.5", 2.0f}, {"2,5", 2.0f},
        {"1e-1", 0.1f},       {"2x", 2.0f},  {"", 2.0f},     {"-4", -4.0f},
    };
    for (const auto& [value, expected] : exponents) {
        testsupport::ScopedEnvironment environment;
        environment.assign("SONIQ_CBW_TAPER_EXP", value);
        EXPECT_FLOAT_EQ(constants::defaultShortTermCbwTaperExponent(), expected) << value.value_or("<unset>");
    }
    // The switch is on unless the value is a recognised negative word, matched without regard to
    // case. Unknown words such as "disabled" leave it on.
    const std::pair<std::optional<std::string>, bool> switches[] = {
        {std::nullopt, true}, {"No", false}, {"OFF", false}, {"0", false}, {"false", false}, {"disabled", true},
        {" false", true},     {"", true},    {"TRUE", true}, {"on", true},
    };
    for (const auto& [value, expected] : switches) {
        testsupport::ScopedEnvironment environment;
        environment.assign("SONIQ_SPOTTER_RESCUE", value);
        EXPECT_EQ(constants::defaultSpotterRescueEnabled(), expected) << value.value_or("<unset>");
    }
}

TEST(ContextBiasingConstants, RescueSimilaritiesReadTheirOwnVariablesOnEveryCall) {
    testsupport::ScopedEnvironment environment;
    environment.unset("SONIQ_SPOTTER_MIN_SIM").unset("SONIQ_SPOTTER_MIN_SIM_MULTI");
    EXPECT_FLOAT_EQ(constants::defaultSpotterRescueMinSimilarity(), 0.0f);
    EXPECT_FLOAT_EQ(constants::defaultSpotterRescueMultiWordMinSimilarity(), 0.0f);
    // The same process sees the new values at once, so nothing may cache the first read. The 1.25
    // also shows that values above 1 are not clamped.
    environment.set("SONIQ_SPOTTER_MIN_SIM", "1.25").set("SONIQ_SPOTTER_MIN_SIM_MULTI", "0.7");
    EXPECT_FLOAT_EQ(constants::defaultSpotterRescueMinSimilarity(), 1.25f);
    EXPECT_FLOAT_EQ(constants::defaultSpotterRescueMultiWordMinSimilarity(), 0.7f);
}

}  // namespace
}  // namespace sonavox
