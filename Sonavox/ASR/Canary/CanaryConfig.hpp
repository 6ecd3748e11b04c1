#pragma once

#include <array>
#include <cstdint>

// The fixed numbers of the Canary 1B v2 recogniser.
namespace sonavox::CanaryConfig {

inline constexpr int sampleRate = 16000;
// Samples of one transcription window (15 s).
inline constexpr int maxSamples = 240000;
inline constexpr double chunkOverlapSeconds = 3.0;
inline constexpr int chunkOverlapSamples = 48000;
inline constexpr int melDim = 128;
inline constexpr int melFrames = 1501;
// Width of one encoder frame and of one decoder hidden state.
inline constexpr int encoderHidden = 1024;
inline constexpr int encoderFrames = 188;
// The decoder's sequence length, prompt included, when its model declares none.
inline constexpr int maxDecoderSteps = 128;
inline constexpr int vocabSize = 16384;
inline constexpr int eosId = 3;
inline constexpr int padId = 2;
inline constexpr int bosId = 4;
// The decoder prompt for English transcription with punctuation.
inline constexpr std::array<std::int32_t, 10> promptEnTranscribePnc = {16053, 7, 4, 16, 64, 64, 5, 9, 11, 13};

}  // namespace sonavox::CanaryConfig
