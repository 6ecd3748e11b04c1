#pragma once

#include <array>
#include <cstdint>

// The fixed numbers of the SenseVoice Small recogniser.
namespace sonavox::SenseVoiceConfig {

// Values per feature frame.
inline constexpr int featureDim = 560;
// The frame counts to which the encoder input is padded, ascending.
inline constexpr std::array<int, 5> buckets = {128, 256, 512, 1024, 1800};
// Query frames the encoder puts ahead of the audio frames.
inline constexpr int numQueryTokens = 4;
inline constexpr int blankId = 0;
inline constexpr std::int32_t defaultLanguage = 0;
inline constexpr std::int32_t defaultTextNorm = 15;
inline constexpr int sampleRate = 16000;
// Factor applied to each sample (nominal range -1...1) before the preprocessor.
inline constexpr float waveformScale = 32768.0f;
// The most feature frames one transcription handles; longer input is truncated.
inline constexpr int maxFrames = 1800;

// The first bucket not below `frames`; `maxFrames` beyond the largest.
constexpr int pickBucket(int frames) {
    for (const int bucket : buckets) {
        if (bucket >= frames) return bucket;
    }
    return maxFrames;
}

}  // namespace sonavox::SenseVoiceConfig
