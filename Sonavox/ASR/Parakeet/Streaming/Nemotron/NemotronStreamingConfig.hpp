#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace sonavox {

// The shape constants of one English streaming Nemotron model set. The built-in values describe
// the 2240 ms model; a "metadata.json" replaces them, and its absent keys fall back to the
// 1120 ms model's values. Values are stored as read: the manager checks what it relies on.
struct NemotronStreamingConfig {
    std::int64_t sampleRate = 16000;
    std::int64_t melFeatures = 128;
    std::int64_t chunkMelFrames = 224;
    std::int64_t chunkMs = 2240;
    // Mel frames carried over from the previous chunk.
    std::int64_t preEncodeCache = 9;
    // Mel frames fed to the encoder per chunk.
    std::int64_t totalMelFrames = 233;
    std::int64_t vocabSize = 1024;
    std::int64_t blankIdx = 1024;
    std::int64_t encoderDim = 1024;
    std::int64_t decoderHidden = 640;
    std::int64_t decoderLayers = 2;
    std::vector<std::int64_t> cacheChannelShape{1, 24, 70, 1024};
    std::vector<std::int64_t> cacheTimeShape{1, 24, 1024, 8};

    NemotronStreamingConfig() = default;
    // Reads "metadata.json": each integer key takes a number that converts exactly to an integer,
    // each shape key an array of such numbers; anything else keeps that key's default. Throws the
    // file's read error, the parser's error, or `ASRError::processingFailed("Invalid metadata.json
    // format")` when the top level is not an object.
    explicit NemotronStreamingConfig(const std::filesystem::path& metadataFile);

    // 16 kHz samples in one chunk: `chunkMelFrames` x 160.
    std::int64_t chunkSamples() const { return chunkMelFrames * 160; }

    bool operator==(const NemotronStreamingConfig&) const = default;
};

}  // namespace sonavox
