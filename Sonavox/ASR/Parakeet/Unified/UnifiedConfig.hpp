#pragma once

#include <cstdint>
#include <string>

namespace sonavox {

// The geometry of the unified Parakeet models and the shape of a streaming window, in encoder
// frames. Nothing is validated: callers pass positive rates and frame lengths whose products fit
// 64 bits, as every configuration in use does.
struct UnifiedConfig {
    std::int64_t leftFrames;
    std::int64_t chunkFrames;
    std::int64_t rightFrames;
    std::int64_t sampleRate;
    std::int64_t frameSamples;
    std::int64_t melFeatures;
    std::int64_t decoderLayers;
    std::int64_t decoderHidden;
    // Also the prediction network's start token.
    std::int64_t blankIdx;
    std::int64_t maxSymbolsPerFrame;

    std::int64_t chunkSamples() const { return chunkFrames * frameSamples; }
    std::int64_t rightSamples() const { return rightFrames * frameSamples; }
    std::int64_t windowSamples() const { return (leftFrames + chunkFrames + rightFrames) * frameSamples; }
    // Chunk and look-ahead in milliseconds, truncated.
    std::int64_t latencyMs() const { return (chunkFrames + rightFrames) * frameSamples * 1000 / sampleRate; }
    // "70_13_13": part of the streaming encoder's file name.
    std::string contextSuffix() const {
        return std::to_string(leftFrames) + "_" + std::to_string(chunkFrames) + "_" + std::to_string(rightFrames);
    }

    bool operator==(const UnifiedConfig&) const = default;
};

}  // namespace sonavox
