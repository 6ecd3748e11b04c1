#pragma once

#include <cstdint>
#include <string_view>

namespace sonavox::ChatterboxNanoConstants {

// Width of every embedding row fed to the prefill and decode models.
inline constexpr std::int64_t hiddenSize = 768;
inline constexpr std::int64_t textVocabSize = 50276;
// Logits of the speech-token model: speech tokens 0-6560, then start and stop.
inline constexpr std::int64_t outputVocabSize = 6563;
// The standard capacity's mel-frame bucket.
inline constexpr std::int64_t melFrameBucket = 1000;
inline constexpr std::int64_t sampleRate = 24000;
inline constexpr std::int64_t samplesPerMelFrame = 480;
inline constexpr std::int64_t prefillLength = 512;
inline constexpr std::int64_t maxContext = 1536;
inline constexpr std::int64_t layerCount = 12;
inline constexpr std::int64_t kvHeads = 12;
inline constexpr std::int64_t headDim = 64;
inline constexpr std::int64_t startSpeechToken = 6561;
inline constexpr std::int64_t stopSpeechToken = 6562;
inline constexpr std::int64_t speechVocabSize = 6561;
// Appended as trailing silence, `silenceTokenCount` times.
inline constexpr std::int64_t silenceToken = 4299;
inline constexpr std::int64_t silenceTokenCount = 3;
// The standard capacity's flow token bucket.
inline constexpr std::int64_t flowTokenBucket = 500;
inline constexpr std::int64_t hiftHarmonics = 9;

// Published sampling settings offered to callers; the engine uses only the arguments it is given.
inline constexpr float temperature = 0.8f;
inline constexpr std::int64_t topK = 1000;
inline constexpr float topP = 0.95f;
inline constexpr float repetitionPenalty = 1.2f;
// The step limit of one synthesis.
inline constexpr std::int64_t maxNewTokens = 1000;
inline constexpr std::string_view defaultVoice = "default";

}  // namespace sonavox::ChatterboxNanoConstants
