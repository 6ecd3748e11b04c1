/*
 * Compile-time settings only, with no code or state; several values are tied to each other, so a
 * change to one has to be carried to its partners.
 */
#pragma once

#include <array>
#include <cstdint>

// The numbers the LuxTTS engine shares.
namespace sonavox::LuxTtsConstants {

inline constexpr int melSampleRate = 24000;
inline constexpr int outputSampleRate = 48000;
inline constexpr int nFFT = 1024;
inline constexpr int hopLength = 256;
inline constexpr int nMels = 100;
inline constexpr float logMelFloor = 1e-7F;
inline constexpr float featScale = 0.1F;
inline constexpr int maxTokens = 256;
inline constexpr int maxFrames = 1024;
inline constexpr int featDim = 100;
inline constexpr int numSteps = 4;
inline constexpr double tShift = 0.5;
inline constexpr float guidanceScale = 3.0F;
inline constexpr float defaultSpeed = 1.0F;
inline constexpr float targetRms = 0.1F;
inline constexpr double maxPromptSeconds = 5.0;
// maxPromptSeconds at melSampleRate, 5.0 × 24000 = 120000, but written out, so it does not follow
// when either of them changes.
inline constexpr int maxPromptSamples = 120000;
inline constexpr std::array<int, 2> vocoderBuckets{282, 555};
// hopLength carried from 24 kHz to 48 kHz (256 × 2 = 512), so one frame covers the same time at
// both rates.
inline constexpr int hop48k = 512;
inline constexpr std::uint64_t defaultSeed = 42;
inline constexpr int continuationSpanTokens = 102;
inline constexpr int minimumSpanTokens = 8;
inline constexpr double maxPromptFramesPerToken = 12.0;
inline constexpr int spuriousPauseRetries = 3;
inline constexpr float pauseFloorDb = -45.0F;
inline constexpr double pauseMinimumSeconds = 0.08;
inline constexpr std::uint64_t continuationSeedStride = 64;
inline constexpr int continuationSpanFrameBudget = 468;
inline constexpr double continuationCrossfadeSeconds = 0.03;

}  // namespace sonavox::LuxTtsConstants
