#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>

// The Supertonic-3 engine's fixed numbers.
namespace sonavox::Supertonic3Constants {

// Output rate in Hz; also the built-in configuration's rate.
inline constexpr std::int64_t sampleRate = 44100;
// Audio samples per latent frame; times `chunkCompressFactor` the samples per latent position.
inline constexpr std::int64_t baseChunkSize = 512;
// Latent frames folded into one latent position.
inline constexpr std::int64_t chunkCompressFactor = 6;
// Latent channels per frame; the latent has latentDim × chunkCompressFactor channels.
inline constexpr std::int64_t latentDim = 24;
// The text encoder's style: tokens × width.
inline constexpr std::int64_t ttlStyleTokens = 50;
inline constexpr std::int64_t ttlStyleDim = 256;
// The duration predictor's style: tokens × width.
inline constexpr std::int64_t dpStyleTokens = 8;
inline constexpr std::int64_t dpStyleDim = 16;
inline constexpr std::int64_t textEmbDim = 256;
// Fixed length of the token sequence given to the models.
inline constexpr std::int64_t textTFixed = 128;

// What a caller without a preference passes.
inline constexpr std::int64_t defaultTotalSteps = 8;
inline constexpr float defaultSpeed = 1.05F;
inline constexpr float defaultSilenceDuration = 0.05F;

// Longest chunk in characters: Korean and Japanese, and every other language.
inline constexpr std::int64_t maxChunkLengthLatin = 70;
inline constexpr std::int64_t maxChunkLengthCJK = 57;

// The accepted language codes, compared exactly; the order is that of error messages.
inline constexpr std::array<std::string_view, 32> availableLanguages{
    "en", "ko", "ja", "ar", "bg", "cs", "da", "de", "el", "es", "et", "fi", "fr", "hi", "hr", "hu",
    "id", "it", "lt", "lv", "nl", "pl", "pt", "ro", "ru", "sk", "sl", "sv", "tr", "uk", "vi", "na",
};
// The languages chunked at `maxChunkLengthCJK`.
inline const std::set<std::string, std::less<>> cjkLanguages{"ko", "ja"};

}  // namespace sonavox::Supertonic3Constants
