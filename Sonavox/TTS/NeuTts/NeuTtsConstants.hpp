#pragma once

#include <array>
#include <string_view>

// The fixed values of the NeuTTS engine.
namespace sonavox::NeuTtsConstants {

inline constexpr int sampleRate = 24000;
// Audio samples per codec code: 50 codes per second.
inline constexpr int hopLength = 480;
// Distinct codec codes; the speech tokens are this many consecutive ids from "<|speech_0|>" on.
inline constexpr int codebookSize = 65536;
// Width of the prefill model's token input: the longest prompt.
inline constexpr int prefillLength = 768;
// Length of the key-value cache; generation stops before position maxContext - 1.
inline constexpr int maxContext = 2048;
// Most codes handed to the codec in one call: 40 s of audio.
inline constexpr int maxCodecCodes = 2000;
inline constexpr float temperature = 1.0F;
inline constexpr int topK = 50;
// The end-of-speech token cannot be drawn before this many tokens are generated.
inline constexpr int minNewTokens = 50;
inline constexpr std::array<std::string_view, 4> speakers{"emily", "paul", "sophie", "steven"};
inline constexpr std::array<std::string_view, 7> emotions{"angry", "disgusted", "fearful", "happy", "neutral", "sad", "surprised"};
inline constexpr std::string_view defaultSpeaker = "emily";
// The one emotion without an emotion token in the prompt.
inline constexpr std::string_view defaultEmotion = "neutral";
// Transformer layers of the language model: one key and one value cache tensor each.
inline constexpr int layerCount = 28;
inline constexpr int kvHeads = 4;
inline constexpr int headDim = 128;

}  // namespace sonavox::NeuTtsConstants
