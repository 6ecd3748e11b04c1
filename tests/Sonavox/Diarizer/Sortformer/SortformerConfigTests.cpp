/*
 * Checks the geometry and tuning values of SortformerConfig. Presets are compared field by field
 * with a table, and hand-made configs go through the constructor, which corrects three of its
 * lengths and stores the other arguments as given. Fields stay writable after construction, and
 * the compatibility and overflow tests rely on this to reach combinations without a second
 * correction. Derived mel frame counts are computed from the current fields on each call, and
 * arithmetic that overflows ends the process instead of wrapping.
 */
#include "Sonavox/Diarizer/Sortformer/SortformerConfig.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace sonavox {
namespace {

using ModelNames::Sortformer::ModelPrecision;
using ModelNames::Sortformer::Variant;

// Builds a config without a variant. Its precision, rates, thresholds and debug flag all differ
// from those of the presets, so a value that was replaced by a default shows up in the tests.
SortformerConfig handMade(std::int64_t chunkLen, std::int64_t chunkLeftContext, std::int64_t chunkRightContext,
                          std::int64_t fifoLen, std::int64_t spkcacheLen, std::int64_t spkcacheUpdatePeriod,
                          std::int64_t spkcacheSilFramesPerSpk) {
    return SortformerConfig(std::nullopt, ModelPrecision::palettized, chunkLen, chunkLeftContext, chunkRightContext,
                            fifoLen, spkcacheLen, spkcacheUpdatePeriod, 0.3f, spkcacheSilFramesPerSpk, 0.35f, 0.15f,
                            0.85f, 2.5f, 0.6f, true);
}

// The last two columns are derived: chunkMelFrames is (left + chunk + right) * 8 and coreFrames is
// chunk * 8. For fastV2 that is (1 + 6 + 7) * 8 = 112 and 6 * 8 = 48.
struct PresetRow {
    const char* name;
    SortformerConfig config;
    Variant variant;
    std::int64_t chunkLen, chunkRightContext, fifoLen, spkcacheLen, spkcacheUpdatePeriod, chunkMelFrames, coreFrames;
};

TEST(SortformerConfig, Presets) {
    const std::vector<PresetRow> rows = {
        {"fastV2", SortformerConfig::fastV2(), Variant::fastV2, 6, 7, 40, 188, 31, 112, 48},
        {"fastV2_1", SortformerConfig::fastV2_1(), Variant::fastV2_1, 6, 7, 40, 188, 31, 112, 48},
        {"balancedV2", SortformerConfig::balancedV2(), Variant::balancedV2, 6, 7, 188, 188, 144, 112, 48},
        {"balancedV2_1", SortformerConfig::balancedV2_1(), Variant::balancedV2_1, 6, 7, 188, 188, 144, 112, 48},
        {"highContextV2", SortformerConfig::highContextV2(), Variant::highContextV2, 340, 40, 40, 188, 340, 3048,
         2720},
        {"highContextV2_1", SortformerConfig::highContextV2_1(), Variant::highContextV2_1, 340, 40, 40, 188, 340, 3048,
         2720},
        {"efficientV2_1", SortformerConfig::efficientV2_1(), Variant::efficientV2_1, 25, 7, 40, 188, 31, 264, 200},
    };
    for (const PresetRow& row : rows) {
        // Names the preset in a failure, since the checks below are shared by all rows.
        SCOPED_TRACE(row.name);
        const SortformerConfig& c = row.config;
        EXPECT_EQ(c.modelVariant(), row.variant);
        EXPECT_EQ(c.precision, ModelPrecision::fp16);
        EXPECT_EQ(c.chunkLen, row.chunkLen);
        EXPECT_EQ(c.chunkLeftContext, 1);
        EXPECT_EQ(c.chunkRightContext, row.chunkRightContext);
        EXPECT_EQ(c.fifoLen, row.fifoLen);
        EXPECT_EQ(c.spkcacheLen, row.spkcacheLen);
        EXPECT_EQ(c.spkcacheUpdatePeriod, row.spkcacheUpdatePeriod);
        EXPECT_EQ(c.spkcacheSilFramesPerSpk, 3);
        EXPECT_FALSE(c.debugMode);
        EXPECT_EQ(c.silenceThreshold, 0.2f);
        EXPECT_EQ(c.predScoreThreshold, 0.25f);
        EXPECT_EQ(c.scoresBoostLatest, 0.05f);
        EXPECT_EQ(c.strongBoostRate, 0.75f);
        EXPECT_EQ(c.weakBoostRate, 1.5f);
        EXPECT_EQ(c.minPosScoresRate, 0.5f);
        EXPECT_EQ(c.chunkMelFrames(), row.chunkMelFrames);
        EXPECT_EQ(c.coreFrames(), row.coreFrames);
        // One output frame spans 8 mel frames of 160 samples, 1280 / 16000 = 0.08 s.
        EXPECT_EQ(c.frameDurationSeconds(), 0.08f);
    }
    EXPECT_EQ(SortformerConfig::default_(), SortformerConfig::fastV2_1());
}

TEST(SortformerConfig, FixedFields) {
    const SortformerConfig c = handMade(6, 1, 7, 40, 188, 31, 3);
    // A hand-made config belongs to no variant, even though its geometry equals that of fastV2.
    EXPECT_EQ(c.modelVariant(), std::nullopt);
    EXPECT_EQ(c.numSpeakers, 4);
    EXPECT_EQ(c.preEncoderDims, 512);
    EXPECT_EQ(c.subsamplingFactor, 8);
    EXPECT_EQ(c.sampleRate, 16000);
    EXPECT_EQ(c.melWindow, 400);
    EXPECT_EQ(c.melStride, 160);
    EXPECT_EQ(c.melFeatures, 128);
    EXPECT_EQ(c.maxIndex, 99999);
}

// The first line holds constructor arguments, the second what the fields must hold afterwards.
struct AdjustmentRow {
    std::int64_t chunkLen, fifoLen, spkcacheLen, spkcacheUpdatePeriod, spkcacheSilFramesPerSpk;
    std::int64_t expectedChunkLen, expectedSpkcacheLen, expectedUpdatePeriod;
};

TEST(SortformerConfig, ConstructorAdjustsChunkCacheAndUpdatePeriod) {
    // The chunk length is raised to at least 1. The cache needs (silence frames + 1) * 4 speakers,
    // so 10 silence frames turn 20 into 44 and leave 44 alone. The update period is held between
    // the chunk length and FIFO plus chunk length: with 6 and 40, a period of 100 becomes 46 and 2
    // becomes 6.
    const std::vector<AdjustmentRow> rows = {
        {0, 40, 188, 31, 3, 1, 188, 31},
        {-5, 40, 188, 31, 3, 1, 188, 31},
        {6, 40, 20, 31, 10, 6, 44, 31},
        {6, 40, 44, 31, 10, 6, 44, 31},
        {6, 40, 188, 100, 3, 6, 188, 46},
        {6, 40, 188, 2, 3, 6, 188, 6},
        // The upper limit uses the adjusted chunk length.
        {0, 10, 188, 50, 3, 1, 188, 11},
        // With a negative FIFO the lower limit wins.
        {6, -20, 188, 31, 3, 6, 188, 6},
    };
    for (const AdjustmentRow& row : rows) {
        SCOPED_TRACE(::testing::Message() << "chunkLen " << row.chunkLen << " fifoLen " << row.fifoLen
                                          << " spkcacheLen " << row.spkcacheLen << " update "
                                          << row.spkcacheUpdatePeriod << " sil " << row.spkcacheSilFramesPerSpk);
        const SortformerConfig c = handMade(row.chunkLen, 1, 7, row.fifoLen, row.spkcacheLen, row.spkcacheUpdatePeriod,
                                            row.spkcacheSilFramesPerSpk);
        EXPECT_EQ(c.chunkLen, row.expectedChunkLen);
        EXPECT_EQ(c.spkcacheLen, row.expectedSpkcacheLen);
        EXPECT_EQ(c.spkcacheUpdatePeriod, row.expectedUpdatePeriod);
        // The FIFO length is not corrected, not even when negative.
        EXPECT_EQ(c.fifoLen, row.fifoLen);
    }
}

// Context lengths differ from the presets' 1 and 7 here, so that these two are shown to be passed
// through as well.
TEST(SortformerConfig, OtherArgumentsAreStoredAsGiven) {
    const SortformerConfig c = handMade(6, 2, 5, 40, 188, 31, 3);
    EXPECT_EQ(c.precision, ModelPrecision::palettized);
    EXPECT_EQ(c.chunkLeftContext, 2);
    EXPECT_EQ(c.chunkRightContext, 5);
    EXPECT_EQ(c.silenceThreshold, 0.3f);
    EXPECT_EQ(c.predScoreThreshold, 0.35f);
    EXPECT_EQ(c.scoresBoostLatest, 0.15f);
    EXPECT_EQ(c.strongBoostRate, 0.85f);
    EXPECT_EQ(c.weakBoostRate, 2.5f);
    EXPECT_EQ(c.minPosScoresRate, 0.6f);
    EXPECT_TRUE(c.debugMode);
}

TEST(SortformerConfig, CompatibilityComparesChunkSpanFifoAndCacheOnly) {
    const SortformerConfig fast = SortformerConfig::fastV2();
    EXPECT_TRUE(fast.isCompatible(SortformerConfig::fastV2_1()));
    // The balanced preset has a FIFO of 188 instead of 40; the efficient one has the same FIFO and
    // cache but spans 264 mel frames instead of 112.
    EXPECT_FALSE(fast.isCompatible(SortformerConfig::balancedV2()));
    EXPECT_FALSE(fast.isCompatible(SortformerConfig::efficientV2_1()));

    // Moves one frame from the chunk to its right context: 1 + 5 + 8 is still 14, and 14 * 8 =
    // 112. The split itself does not count.
    SortformerConfig resplit = fast;
    resplit.chunkLen = 5;
    resplit.chunkRightContext = 8;
    EXPECT_EQ(resplit.chunkMelFrames(), 112);
    EXPECT_TRUE(fast.isCompatible(resplit));

    // Variant, precision and tuning values all differ from fastV2, and the two still match.
    SortformerConfig otherwise = handMade(6, 1, 7, 40, 188, 31, 3);
    otherwise.silenceThreshold = 0.9f;
    EXPECT_TRUE(fast.isCompatible(otherwise));

    SortformerConfig longerFifo = fast;
    longerFifo.fifoLen = 41;
    EXPECT_FALSE(fast.isCompatible(longerFifo));

    SortformerConfig longerCache = fast;
    longerCache.spkcacheLen = 189;
    EXPECT_FALSE(fast.isCompatible(longerCache));
}

// Each statement runs in a child process that must die with "overflow" in its error output, so the
// test process itself carries on.
TEST(SortformerConfigDeathTest, OverflowingArithmeticStopsTheProcess) {
    constexpr auto huge = std::numeric_limits<std::int64_t>::max();
    // The smallest allowed cache is computed from the silence frames, which overflows inside the
    // constructor.
    EXPECT_DEATH(handMade(6, 1, 7, 40, 188, 31, huge), "overflow");
    // Here the upper limit of the update period overflows: FIFO plus chunk length.
    EXPECT_DEATH(handMade(6, 1, 7, huge, 188, 31, 3), "overflow");
    SortformerConfig wide = handMade(6, 1, 7, 40, 188, 31, 3);
    // huge / 8 times 8 alone would still fit; the 8 context frames added before the multiplication
    // push it over.
    wide.chunkLen = huge / 8;
    EXPECT_DEATH(wide.chunkMelFrames(), "overflow");
    // coreFrames leaves out the context, so it takes a larger chunk than the one above to
    // overflow.
    wide.chunkLen = huge / 4;
    EXPECT_DEATH(wide.coreFrames(), "overflow");
}

}  // namespace
}  // namespace sonavox
