/*
 * Reads a model's metadata.json into the streaming configuration and checks what becomes of
 * absent, mistyped and odd values. Two sets of defaults matter: a configuration built without a
 * file describes 2240 ms chunks, while a file that lacks the keys falls back to 1120 ms ones.
 */
#include "Sonavox/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingConfig.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "platform/Foundation/CocoaError.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

class NemotronStreamingConfigFile : public ::testing::Test {
protected:
    // The temporary stream closes at the end of its statement, so the text is on disk before it is
    // parsed. Later calls in one test overwrite the same file.
    NemotronStreamingConfig read(const std::string& text) {
        std::ofstream(folder / "metadata.json") << text;
        return NemotronStreamingConfig(folder / "metadata.json");
    }

    testsupport::TemporaryDirectory folder;
};

TEST_F(NemotronStreamingConfigFile, BuiltInValuesAndTheDefaultsOfAbsentKeys) {
    const NemotronStreamingConfig builtIn;
    EXPECT_EQ(builtIn.chunkMelFrames, 224);
    EXPECT_EQ(builtIn.totalMelFrames, 233);
    EXPECT_EQ(builtIn.chunkMs, 2240);
    // 224 frames × 160 samples = 35,840, which is 2240 ms at 16 kHz.
    EXPECT_EQ(builtIn.chunkSamples(), 35840);

    // Three fields differ from the built-in values. The total stays 9 above the chunk: 233 - 224
    // and 121 - 112.
    auto expected = builtIn;
    expected.chunkMelFrames = 112;
    expected.chunkMs = 1120;
    expected.totalMelFrames = 121;
    const auto empty = read("{}");
    EXPECT_EQ(empty, expected);
    EXPECT_EQ(empty.chunkSamples(), 17920);
}

TEST_F(NemotronStreamingConfigFile, KeysTakeExactIntegersOnly) {
    // The unknown key at the end must be ignored, not refused.
    const auto full = read(R"({"sample_rate": 8000, "mel_features": 80, "chunk_mel_frames": 56, "chunk_ms": 560,
        "pre_encode_cache": 4, "total_mel_frames": 60, "vocab_size": 10, "blank_idx": 10, "encoder_dim": 32,
        "decoder_hidden": 16, "decoder_layers": 1, "cache_channel_shape": [1, 2, 3, 4], "cache_time_shape": [5, 6],
        "unknown": true})");
    const NemotronStreamingConfig expected = [] {
        NemotronStreamingConfig c;
        c.sampleRate = 8000, c.melFeatures = 80, c.chunkMelFrames = 56, c.chunkMs = 560, c.preEncodeCache = 4;
        c.totalMelFrames = 60, c.vocabSize = 10, c.blankIdx = 10, c.encoderDim = 32, c.decoderHidden = 16;
        c.decoderLayers = 1, c.cacheChannelShape = {1, 2, 3, 4}, c.cacheTimeShape = {5, 6};
        return c;
    }();
    EXPECT_EQ(full, expected);

    // A value of the wrong type acts like an absent key, hence 1120 and not the built-in 2240.
    // 2240.0 is a whole number and accepted; 2240.5 is dropped, not truncated.
    EXPECT_EQ(read(R"({"chunk_ms": "2240"})").chunkMs, 1120);
    EXPECT_EQ(read(R"({"chunk_ms": 2240.0})").chunkMs, 2240);
    EXPECT_EQ(read(R"({"chunk_ms": 2240.5})").chunkMs, 1120);
    EXPECT_EQ(read(R"({"chunk_ms": {"a": 1}})").chunkMs, 1120);
    EXPECT_EQ(read(R"({"cache_time_shape": [1, 24, 1024, "8"]})").cacheTimeShape, (std::vector<std::int64_t>{1, 24, 1024, 8}));
    // An empty list is a valid value and replaces the default shape.
    EXPECT_EQ(read(R"({"cache_time_shape": []})").cacheTimeShape, std::vector<std::int64_t>{});
    // Stored as read: the manager decides what it can run.
    const auto odd = read(R"({"pre_encode_cache": 50, "total_mel_frames": 10, "blank_idx": 99999999999})");
    EXPECT_EQ(odd.preEncodeCache, 50);
    EXPECT_EQ(odd.totalMelFrames, 10);
    // Larger than 32 bits can hold, so the field must stay 64 bits wide to keep it.
    EXPECT_EQ(odd.blankIdx, 99999999999);
}

TEST_F(NemotronStreamingConfigFile, FilesThatAreNoObjectFail) {
    try {
        // Valid JSON of the wrong kind gives the engine's own error, whereas broken JSON and a
        // missing file let the parser's and the file layer's errors through.
        read("[1, 2]");
        ADD_FAILURE() << "an array was read";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
        EXPECT_STREQ(error.what(), "ASR processing failed: Invalid metadata.json format");
    }
    EXPECT_THROW(read("not json"), nlohmann::json::parse_error);
    EXPECT_THROW(NemotronStreamingConfig(folder / "missing.json"), platform::foundation::CocoaError);
}

}  // namespace
}  // namespace sonavox
