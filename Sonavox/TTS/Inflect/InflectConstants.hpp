#pragma once

#include <array>
#include <cstdint>

#include "Sonavox/TTS/Inflect/InflectVariant.hpp"

namespace sonavox::InflectConstants {

// Output sample rate in Hz.
inline constexpr std::int64_t sampleRate = 24000;
// Output samples per synthesizer frame.
inline constexpr std::int64_t hopLength = 256;
// Fixed token length of the encoder input.
inline constexpr std::int64_t encoderTokens = 512;
// Largest frame count any synthesizer model renders.
inline constexpr std::int64_t maxFrames = 2048;
// Frame lengths of the synthesizer models, ascending; one synthesizer bundle each.
inline constexpr std::array<std::int64_t, 8> frameBuckets{256, 384, 512, 640, 768, 896, 1024, 2048};
// Channels of the encoder's prior and of the latent.
constexpr std::int64_t interChannels(InflectVariant variant) { return variant == InflectVariant::micro ? 192 : 128; }
// Most characters in one phoneme chunk.
inline constexpr std::int64_t maxPhonemeChunkChars = 240;
inline constexpr float defaultNoiseScale = 0.667f;
inline constexpr float defaultSpeed = 1.0f;
// Fade at each end of a chunk's audio: 120 samples at 24 kHz.
inline constexpr double edgeFadeMs = 5.0;

}  // namespace sonavox::InflectConstants
