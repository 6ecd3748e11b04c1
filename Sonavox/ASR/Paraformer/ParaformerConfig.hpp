#pragma once

#include <array>

// The fixed numbers of the Paraformer-large Mandarin recogniser.
namespace sonavox::ParaformerConfig {

// Width of one feature frame.
inline constexpr int featureDim = 560;
// Width of one encoder row and of one acoustic embedding.
inline constexpr int encoderDim = 512;
// The frame counts the encoder input is zero-filled to, ascending.
inline constexpr std::array<int, 5> encoderBuckets = {128, 256, 512, 1024, 1800};
// Encoder frames the decoder takes; also the most feature frames one call transcribes.
inline constexpr int decoderEncFrames = 512;
// Acoustic embeddings (token slots) the decoder takes.
inline constexpr int decoderMaxTokens = 128;
inline constexpr int blankId = 0;
inline constexpr int sosId = 1;
inline constexpr int eosId = 2;
// Integrated weight at which a token fires.
inline constexpr float cifThreshold = 1.0f;
// Weight added after the last frame.
inline constexpr float cifTailThreshold = 0.45f;
inline constexpr int sampleRate = 16000;
// Factor applied to every sample before the preprocessor.
inline constexpr float waveformScale = 32768.0f;

// The first bucket not below `frames`; the largest beyond it.
constexpr int pickEncoderBucket(int frames) {
    for (const int bucket : encoderBuckets) {
        if (bucket >= frames) return bucket;
    }
    return encoderBuckets.back();
}

}  // namespace sonavox::ParaformerConfig
