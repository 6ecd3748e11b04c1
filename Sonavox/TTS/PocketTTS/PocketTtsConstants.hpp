#pragma once

#include <cstdint>
#include <string_view>

// The PocketTTS engine's fixed numbers and names. Changing a value here changes the whole engine.
namespace sonavox::PocketTtsConstants {

inline constexpr std::int64_t audioSampleRate = 24000;
// Samples the Mimi decoder makes of one latent frame (80 ms).
inline constexpr std::int64_t samplesPerFrame = 1920;
inline constexpr std::int64_t latentDim = 32;
inline constexpr std::int64_t transformerDim = 1024;
inline constexpr std::int64_t vocabSize = 4001;
// Width of one text embedding and of one voice-conditioning frame.
inline constexpr std::int64_t embeddingDim = 1024;
inline constexpr std::int64_t numLsdSteps = 8;
// The most positions one call of the conditioning prefill model takes.
inline constexpr std::int64_t condPrefillMaxTokens = 256;
inline constexpr float temperature = 0.7F;
// A step whose end-of-speech logit is strictly above this ends the chunk's speech.
inline constexpr float eosThreshold = -4.0F;
// Frames still generated after end of speech: for a short chunk, and for any other.
inline constexpr std::int64_t shortTextPadFrames = 3;
inline constexpr std::int64_t longTextExtraFrames = 1;
inline constexpr std::int64_t extraFramesAfterDetection = 2;
// A chunk that does not continue a sentence and has fewer words than this is short.
inline constexpr std::int64_t shortTextWordThreshold = 5;
inline constexpr std::int64_t preferredTokensPerChunk = 50;
inline constexpr std::int64_t maxTokensPerChunk = 512;
// Positions of the flow language model's key/value cache.
inline constexpr std::int64_t kvCacheMaxLen = 512;
inline constexpr std::string_view defaultVoice = "alba";
// Frames of a full-length voice prompt: 10 s of audio.
inline constexpr std::int64_t voicePromptLength = 125;
// The folder under the models directory that holds the engine's repository.
inline constexpr std::string_view defaultModelsSubdirectory = "Models";

}  // namespace sonavox::PocketTtsConstants
