/*
 * Pins the sizes and file names of the named presets, the buffers of a fresh streaming state and
 * the text of the errors. The preset table holds both the settings and the sizes derived from
 * them, so a changed constant or formula shows up as a failing row. The state test builds on the
 * fast preset and follows from its capacities.
 */
#include <gtest/gtest.h>

#include "Sonavox/Diarizer/Nemotron3/Nemotron3Config.hpp"
#include "Sonavox/Diarizer/Nemotron3/Nemotron3Error.hpp"
#include "Sonavox/Diarizer/Nemotron3/Nemotron3StreamingState.hpp"

namespace sonavox {
namespace {

TEST(Nemotron3Config, PresetsByNameWithTheirDerivedSizes) {
    struct Row {
        std::string name;
        std::int64_t chunkLen, right, fifo, period;
        std::string file;
        bool split;
        std::int64_t encFrames, melFrames, packed;
        double chunkSeconds, latency;
    };
    // With no left context, encFrames is chunkLen + right, melFrames is 8 times that, and packed
    // is 264 + fifo + encFrames. A frame counts 0.08 s; chunkSeconds covers chunkLen alone,
    // latency the right context too. For low: 9 + 4 = 13, 13 * 8 = 104, 264 + 264 + 13 = 541, 9 *
    // 0.08 = 0.72 and 13 * 0.08 = 1.04.
    const std::vector<Row> rows = {
        {"offline", 340, 40, 40, 300, "Nemotron3Diarizer_offline.mlmodelc", false, 380, 3040, 684, 27.2, 30.4},
        {"low", 9, 4, 264, 222, "Nemotron3Diarizer_low.mlmodelc", false, 13, 104, 541, 0.72, 1.04},
        {"verylow", 6, 2, 264, 222, "Nemotron3Diarizer_verylow.mlmodelc", false, 8, 64, 536, 0.48, 0.64},
        {"ultra", 3, 1, 264, 222, "Nemotron3Diarizer_ultra.mlmodelc", false, 4, 32, 532, 0.24, 0.32},
        {"fast", 9, 4, 40, 40, "Nemotron3Diarizer_fast.mlmodelc", false, 13, 104, 317, 0.72, 1.04},
        {"efficient", 48, 4, 264, 222, "Nemotron3Diarizer_efficient.mlmodelc", false, 52, 416, 580, 3.84, 4.16},
        {"fast24", 24, 4, 40, 40, "Nemotron3Diarizer_fast24.mlmodelc", false, 28, 224, 332, 1.92, 2.24},
        {"fast32", 32, 4, 40, 40, "Nemotron3Diarizer_fast32.mlmodelc", false, 36, 288, 340, 2.56, 2.88},
        {"fast128", 128, 4, 40, 40, "Nemotron3Diarizer_fast128.mlmodelc", false, 132, 1056, 436, 10.24, 10.56},
        {"fast32-split", 32, 4, 40, 40, "Nemotron3Diarizer_s32_split.mlmodelc", true, 36, 288, 340, 2.56, 2.88},
        {"fast32-split-w8a8", 32, 4, 40, 40, "Nemotron3Diarizer_s32_split_w8a8.mlmodelc", true, 36, 288, 340, 2.56, 2.88},
        {"c128-split", 128, 4, 40, 40, "Nemotron3Diarizer_c128_split.mlmodelc", true, 132, 1056, 436, 10.24, 10.56},
        {"c128-split-w8a8", 128, 4, 40, 40, "Nemotron3Diarizer_c128_split_w8a8.mlmodelc", true, 132, 1056, 436, 10.24, 10.56},
        {"c192-split", 192, 4, 40, 40, "Nemotron3Diarizer_c192_split.mlmodelc", true, 196, 1568, 500, 15.36, 15.68},
        {"c256-split", 256, 4, 40, 40, "Nemotron3Diarizer_c256_split.mlmodelc", true, 260, 2080, 564, 20.48, 20.80},
    };
    for (const auto& row : rows) {
        const auto config = Nemotron3Config::preset(row.name);
        // An unknown name gives an empty optional, so the test has to end here rather than
        // dereference it.
        ASSERT_TRUE(config) << row.name;
        EXPECT_EQ(config->chunkLen, row.chunkLen) << row.name;
        EXPECT_EQ(config->chunkLeftContext, 0) << row.name;
        EXPECT_EQ(config->chunkRightContext, row.right) << row.name;
        EXPECT_EQ(config->fifoLen, row.fifo) << row.name;
        EXPECT_EQ(config->spkcacheLen, 264) << row.name;
        EXPECT_EQ(config->spkcacheUpdatePeriod, row.period) << row.name;
        EXPECT_EQ(config->modelFileName, row.file) << row.name;
        EXPECT_EQ(config->splitGraph, row.split) << row.name;
        EXPECT_EQ(config->hubSubdirectory(), row.split ? "split" : "monolithic/v2") << row.name;
        EXPECT_EQ(config->chunkEncFrames(), row.encFrames) << row.name;
        EXPECT_EQ(config->chunkMelFrames(), row.melFrames) << row.name;
        EXPECT_EQ(config->packedFrames(), row.packed) << row.name;
        // 0.08 has no exact binary form, so these products are compared with a tolerance; the 0.25
        // below is exact.
        EXPECT_NEAR(config->chunkSeconds(), row.chunkSeconds, 1e-9) << row.name;
        EXPECT_NEAR(config->latencySeconds(), row.latency, 1e-9) << row.name;
        EXPECT_EQ(config->spkcacheSilFramesPerSpk, 1);
        EXPECT_EQ(config->predScoreThreshold, 0.25f);
    }
    EXPECT_EQ(Nemotron3Config::preset("ultra"), Nemotron3Config::ultraLow());
    EXPECT_EQ(Nemotron3Config::preset("verylow"), Nemotron3Config::veryLow());
    EXPECT_EQ(Nemotron3Config::preset("fast"), Nemotron3Config::fast());
    // Names match exactly, case included, and the function names ultraLow and veryLow are not
    // preset names. The -int8 suffix needs a known preset before it and has to end the name.
    for (const auto* name : {"Fast", "ultraLow", "ultralow", "veryLow", "-int8", "nothing-int8", "fast-int8-int8x", ""}) {
        EXPECT_EQ(Nemotron3Config::preset(name), std::nullopt) << name;
    }
    // The suffix selects another model file: _int8 goes in before .mlmodelc, while the base
    // preset's split flag stays.
    const auto int8 = Nemotron3Config::preset("fast32-split-w8a8-int8");
    ASSERT_TRUE(int8);
    EXPECT_EQ(int8->modelFileName, "Nemotron3Diarizer_s32_split_w8a8_int8.mlmodelc");
    EXPECT_TRUE(int8->splitGraph);
    EXPECT_EQ(Nemotron3Config::preset("fast-int8")->modelFileName, "Nemotron3Diarizer_fast_int8.mlmodelc");
    EXPECT_EQ(Nemotron3Config::preset("c128-split-int8")->modelFileName, "Nemotron3Diarizer_c128_split_int8.mlmodelc");
}

TEST(Nemotron3StreamingState, StartsEmptyAtFullCapacity) {
    const Nemotron3StreamingState state(Nemotron3Config::fast());
    // Buffers are allocated in full, and the separate lengths start at zero. The fast preset has
    // 264 cache frames and 40 fifo frames, with 512 values and 8 predictions each: 264 * 512 =
    // 135168, 264 * 8 = 2112, 40 * 512 = 20480, 40 * 8 = 320.
    EXPECT_EQ(state.spkcache.size(), 135168u);
    EXPECT_EQ(state.spkcachePreds.size(), 2112u);
    EXPECT_EQ(state.fifo.size(), 20480u);
    EXPECT_EQ(state.fifoPreds.size(), 320u);
    EXPECT_EQ(state.spkcacheLength, 0);
    EXPECT_EQ(state.fifoLength, 0);
    EXPECT_FALSE(state.spkcacheCompressed);
    EXPECT_EQ(std::count(state.spkcache.begin(), state.spkcache.end(), 0.0f), 135168);
}

TEST(Nemotron3Error, DescribesEachCaseByItsPrefix) {
    EXPECT_EQ(Nemotron3Error::inferenceFailed("abc").errorDescription(), "Nemotron 3 diarization inference failed: abc");
    EXPECT_EQ(Nemotron3Error::inferenceFailed("").errorDescription(), "Nemotron 3 diarization inference failed: ");
    // what() yields a C string, so STREQ compares the characters where EXPECT_EQ would compare
    // pointers.
    EXPECT_STREQ(Nemotron3Error::modelLoadFailed("").what(), "Failed to load Nemotron 3 diarization model: ");
    EXPECT_STREQ(Nemotron3Error::invalidState("x").what(), "Invalid Nemotron 3 diarization state: x");
    EXPECT_EQ(Nemotron3Error::invalidState("x").kind(), Nemotron3Error::Kind::invalidState);
}

}  // namespace
}  // namespace sonavox
