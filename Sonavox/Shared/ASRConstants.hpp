#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace sonavox::ASRConstants {

// The Parakeet time grid: 16 kHz audio, a mel frame every 160 samples, an encoder frame every
// 8 mel frames (1280 samples, 0.08 s).
inline constexpr std::int64_t sampleRate = 16000;
inline constexpr std::int64_t melHopSize = 160;
inline constexpr std::int64_t encoderSubsampling = 8;
inline constexpr std::int64_t samplesPerEncoderFrame = 1280;
inline constexpr double secondsPerEncoderFrame = 0.08;
inline constexpr std::int64_t maxModelSamples = 240000;
inline constexpr double maxDurationSeconds = 15.0;
inline constexpr double minimumAudioDurationSeconds = 0.3;
inline constexpr std::int64_t encoderHiddenSize = 1024;
inline constexpr std::int64_t decoderHiddenSize = 640;
inline constexpr std::int64_t standardOverlapFrames = 25;
inline constexpr std::int64_t duplicateFrameTolerance = 25;
inline constexpr float minConfidence = 0.1f;
inline constexpr float maxConfidence = 1.0f;
// Offered to callers; the engine does not consult it.
inline constexpr double highWERThreshold = 0.15;
// Punctuation ids used where no set derived from a vocabulary is at hand.
inline constexpr std::array<std::int64_t, 3> punctuationTokens{7883, 7956, 8020};
inline const std::set<std::string> sentenceFinalPunctuation{".", "?", "!", "\u3002", "\uFF1F", "\uFF01"};
inline constexpr std::string_view sentencePieceWordBoundary = "\u2581";

// Encoder frames covering `samples` samples (rounded up).
std::int64_t calculateEncoderFrames(std::int64_t samples);

// Samples making up `minimumAudioDurationSeconds` at `sampleRate` (fraction dropped).
std::int64_t minimumRequiredSamples(std::int64_t sampleRate);

// Ids of the vocabulary pieces that are a sentence-final mark, after one leading word-boundary
// marker or one leading space.
std::unordered_set<std::int64_t> punctuationTokenIds(const std::unordered_map<std::int64_t, std::string>& vocabulary);

}  // namespace sonavox::ASRConstants
