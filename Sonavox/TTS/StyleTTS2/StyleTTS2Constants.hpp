#pragma once

#include <array>
#include <cstdint>

// The StyleTTS2 engine's fixed numbers.
namespace sonavox::StyleTTS2Constants {

// Output rate, and the rate the reference recording is converted to, in Hz.
inline constexpr std::int64_t sampleRate = 24000;
// Samples per acoustic frame at 24 kHz.
inline constexpr std::int64_t hopSamples = 300;
// Samples dropped from the end of every synthesized chunk.
inline constexpr std::int64_t tailTrimSamples = 50;
// Fixed token length of the base BERT and sampler models.
inline constexpr std::int64_t defaultBertTokens = 57;
// Token lengths of the bucket models, ascending.
inline constexpr std::array<std::int64_t, 3> bucketTokenSizes{64, 128, 256};
// A chunk of this many phoneme characters plus the leading pad fills the largest bucket exactly.
inline constexpr std::int64_t maxPhonemeChunkChars = bucketTokenSizes.back() - 1;

// The reference mel. Its filterbank is built for 16 kHz although the audio is 24 kHz.
inline constexpr std::int64_t melFilterSampleRate = 16000;
inline constexpr std::int64_t melNFFT = 2048;
inline constexpr std::int64_t melWinLength = 1200;
inline constexpr std::int64_t melHopLength = 300;
inline constexpr std::int64_t melNMels = 80;
inline constexpr float melLogEpsilon = 0.00001F;
inline constexpr float melLogMean = -4.0F;
inline constexpr float melLogStd = 4.0F;

// The diffusion schedule (the fused sampler model has it built in).
inline constexpr std::int64_t diffusionSteps = 5;
inline constexpr double sigmaMin = 0.0001;
inline constexpr double sigmaMax = 3.0;
inline constexpr double rhoSchedule = 9.0;

// Default blend weights of the first and second half of the style vector.
inline constexpr float defaultAlpha = 0.3F;
inline constexpr float defaultBeta = 0.7F;
inline constexpr std::int64_t styleDim = 256;
// The first half conditions the two decoder stages, the second the duration and F0 stages.
inline constexpr std::int64_t refSplit = 128;
// The frame-aligned features move one frame later before the F0 and decoder stages.
inline constexpr bool applyHifiganAsrShift = true;

}  // namespace sonavox::StyleTTS2Constants
