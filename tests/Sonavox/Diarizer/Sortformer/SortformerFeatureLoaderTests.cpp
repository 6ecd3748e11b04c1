#include "Sonavox/Diarizer/Sortformer/SortformerFeatureLoader.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "Sonavox/Shared/AudioMelSpectrogram.hpp"

namespace sonavox {
namespace {

std::vector<float> tone(std::size_t samples) {
    std::vector<float> audio(samples);
    for (std::size_t n = 0; n < samples; ++n) audio[n] = 0.1f * std::sin(0.05f * static_cast<float>(n));
    return audio;
}

// Every mel frame is the core of exactly one chunk, also where no full right context follows.
TEST(SortformerFeatureLoader, CutsEveryFrameIntoOneChunksCore) {
    const auto config = SortformerConfig::default_();  // core 48, left 8, right 56 mel frames
    struct Case {
        std::size_t samples;
        std::vector<std::int64_t> rightOffsets;
    };
    // 160 samples per frame, plus one: 104 frames, the first core and its right context exactly.
    for (const auto& test : {Case{0, {}}, Case{160 * 30, {0}}, Case{160 * 103, {56, 8, 0}}, Case{160 * 150, {56, 55, 7, 0}}}) {
        SortformerFeatureLoader loader(config, tone(test.samples));
        AudioMelSpectrogram frontEnd;
        const auto mel = frontEnd.computeFlatTransposed(tone(test.samples));
        ASSERT_EQ(loader.featLength, mel.melLength);
        EXPECT_EQ(loader.featSeq, mel.mel);
        std::vector<std::int64_t> rights;
        std::int64_t covered = 0;
        while (const auto chunk = loader.next()) {
            const auto frames = static_cast<std::int64_t>(chunk->chunkFeatures.size()) / 128;
            EXPECT_EQ(chunk->chunkLength, frames);
            EXPECT_EQ(chunk->leftOffset, std::min<std::int64_t>(8, covered));
            const auto core = frames - chunk->leftOffset - chunk->rightOffset;
            // The chunk's features are the recording's frames from its left context on.
            const auto first = covered - chunk->leftOffset;
            EXPECT_EQ(chunk->chunkFeatures,
                      std::vector<float>(mel.mel.begin() + first * 128, mel.mel.begin() + (first + frames) * 128));
            covered += core;
            rights.push_back(chunk->rightOffset);
        }
        EXPECT_EQ(covered, loader.featLength) << test.samples << " samples";
        EXPECT_EQ(rights, test.rightOffsets) << test.samples << " samples";
        EXPECT_EQ(loader.numChunks(), static_cast<std::int64_t>(rights.size()));
        EXPECT_FALSE(loader.next());
    }
}

}  // namespace
}  // namespace sonavox
