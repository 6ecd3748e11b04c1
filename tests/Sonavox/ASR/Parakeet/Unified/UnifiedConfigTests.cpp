/*
 * Checks the frame arithmetic that streaming and batch transcription rest on. A configuration
 * turns its context frame counts into samples, milliseconds and the suffix that selects an encoder
 * file, and a batch layout built from the same configuration cuts a recording into window starts.
 * The expected values are literals, so a change to either calculation shows up here.
 */
#include "Sonavox/ASR/Parakeet/Unified/UnifiedConfig.hpp"

#include <gtest/gtest.h>

#include "Sonavox/ASR/Parakeet/Unified/UnifiedBatchLayout.hpp"
#include "Sonavox/ModelNames.hpp"

namespace sonavox {
namespace {

UnifiedConfig preset(std::int64_t left, std::int64_t chunk, std::int64_t right) {
    return {left, chunk, right, 16000, 1280, 128, 2, 640, 1024, 10};
}

TEST(UnifiedConfig, PresetsAndTheirStreamingEncoders) {
    struct Row {
        std::int64_t chunk, right, chunkSamples, rightSamples, windowSamples, latencyMs;
        const char* suffix;
    };
    // A context frame is 1280 samples. For 70_7_1 the window is (70 + 7 + 1) * 1280 = 99840
    // samples, while latency leaves out the left context: (7 + 1) * 1280 / 16000 s = 640 ms.
    for (const Row& row : {Row{13, 13, 16640, 16640, 122880, 2080, "70_13_13"}, Row{7, 7, 8960, 8960, 107520, 1120, "70_7_7"},
                           Row{2, 2, 2560, 2560, 94720, 320, "70_2_2"}, Row{7, 1, 8960, 1280, 99840, 640, "70_7_1"}}) {
        const auto config = preset(70, row.chunk, row.right);
        SCOPED_TRACE(row.suffix);
        EXPECT_EQ(config.chunkSamples(), row.chunkSamples);
        EXPECT_EQ(config.rightSamples(), row.rightSamples);
        EXPECT_EQ(config.windowSamples(), row.windowSamples);
        EXPECT_EQ(config.latencyMs(), row.latencyMs);
        EXPECT_EQ(config.contextSuffix(), row.suffix);
    }
    EXPECT_EQ(ModelNames::ParakeetUnified::streamingEncoderFile(UnifiedEncoderPrecision::int8,
                                                                preset(70, 13, 13).contextSuffix()),
              ModelNames::ParakeetUnified::streamingEncoderInt8File);
    EXPECT_EQ(ModelNames::ParakeetUnified::streamingEncoderFile(UnifiedEncoderPrecision::fp16,
                                                                preset(70, 13, 13).contextSuffix()),
              ModelNames::ParakeetUnified::streamingEncoderFp16File);
    // 62.5 ms truncates.
    EXPECT_EQ((UnifiedConfig{0, 1, 0, 16000, 1000, 128, 2, 640, 1024, 10}.latencyMs()), 62);
}

TEST(UnifiedBatchLayout, WindowStartsCoverTheRecording) {
    const UnifiedBatchLayout layout{preset(70, 13, 13)};
    EXPECT_EQ(layout.overlapSamples(), 32000);
    struct Case {
        std::int64_t total;
        std::vector<std::int64_t> starts;
    };
    // A full window is 187 frames of 1280, or 239360 samples, and the next one starts 32000 before
    // its end, at 207360. One sample beyond 239360 therefore adds a second window, and a total of
    // zero or less gives no window.
    for (const Case& c : {Case{-5, {}}, Case{0, {}}, Case{1, {0}}, Case{207360, {0}}, Case{239360, {0}},
                          Case{239361, {0, 207360}}, Case{320000, {0, 207360}}, Case{480000, {0, 207360, 414720}}}) {
        EXPECT_EQ(layout.chunkStarts(c.total), c.starts) << c.total;
    }
    // The overlap is cut to whole frames and can vanish: the windows then abut.
    const UnifiedBatchLayout coarse{{70, 13, 13, 1000, 3000, 128, 2, 640, 1024, 10}};
    EXPECT_EQ(coarse.overlapSamples(), 0);
    EXPECT_EQ(coarse.chunkStarts(30000), (std::vector<std::int64_t>{0, 15000}));
}

}  // namespace
}  // namespace sonavox
