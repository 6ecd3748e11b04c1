#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace sonavox::ChatterboxConstants {

// Output and geometry of the multilingual engine.
inline constexpr std::int64_t sampleRate = 24000;
inline constexpr std::int64_t samplesPerMelFrame = 480;
inline constexpr std::int64_t prefillLength = 256;
inline constexpr std::int64_t maxContext = 1024;
inline constexpr std::int64_t hiddenSize = 1024;
inline constexpr std::int64_t layerCount = 30;
inline constexpr std::int64_t kvHeads = 16;
inline constexpr std::int64_t headDim = 64;
// Nominal voice conditioning rows; the engine uses the loaded voice's row count.
inline constexpr std::int64_t condLength = 34;
inline constexpr std::int64_t textVocabSize = 2454;
inline constexpr std::int64_t startTextToken = 255;
inline constexpr std::int64_t stopTextToken = 0;
inline constexpr std::int64_t startSpeechToken = 6561;
inline constexpr std::int64_t stopSpeechToken = 6562;
// Speech tokens are the ids below this.
inline constexpr std::int64_t speechVocabSize = 6561;
// Logits per stream, and rows the speech embedding table needs.
inline constexpr std::int64_t outputVocabSize = 8194;
inline constexpr std::int64_t flowTokenBucket = 500;
inline constexpr std::int64_t melFrameBucket = 1000;
inline constexpr std::int64_t hiftHarmonics = 9;

// Published sampling settings offered to callers; the engine uses only the arguments it is given.
inline constexpr float cfgWeight = 0.5f;
inline constexpr float temperature = 0.8f;
inline constexpr float repetitionPenalty = 2.0f;
inline constexpr float minP = 0.05f;
// 1 turns top-p off.
inline constexpr float topP = 1.0f;
inline constexpr std::int64_t maxNewTokens = 1000;

// The language codes `synthesize` accepts.
const std::set<std::string>& supportedLanguages();
// Published codes the engine refuses; it does not consult them (they fail like any other code).
const std::set<std::string>& unsupportedLanguages();
inline constexpr std::string_view defaultLanguage = "en";
inline constexpr std::string_view defaultVoice = "default";

}  // namespace sonavox::ChatterboxConstants
