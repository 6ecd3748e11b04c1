#pragma once

#include <array>
#include <span>
#include <string_view>
#include <type_traits>

// The fixed numbers of the Cohere recogniser.
namespace sonavox::CohereAsrConfig {

inline constexpr int sampleRate = 16000;
// One encoder window.
inline constexpr float maxAudioSeconds = 35.0f;
inline constexpr int maxSamples = 560000;
// Overlap of consecutive windows and distance between their starts in long transcription.
inline constexpr float chunkOverlapSeconds = 5.0f;
inline constexpr float chunkHopSeconds = 30.0f;
inline constexpr int vocabSize = 16384;
inline constexpr int encoderHiddenSize = 1280;
inline constexpr int decoderHiddenSize = 1024;
inline constexpr int numEncoderLayers = 48;
// Decoder depth: the number of key/value cache pairs.
inline constexpr int numDecoderLayers = 8;
inline constexpr int numDecoderHeads = 8;
inline constexpr int headDim = 128;
// Decoder positions the cache holds.
inline constexpr int maxSeqLen = 108;
// Mel bands the encoder expects.
inline constexpr int numMelBins = 128;

namespace MelSpec {
inline constexpr int nFFT = 512;
inline constexpr int hopLength = 160;
inline constexpr int nMels = 128;
inline constexpr float fMin = 0.0f;
inline constexpr float fMax = 8000.0f;
inline constexpr float preemphasis = 0.97f;
}  // namespace MelSpec

// Decoder token ids.
namespace SpecialTokens {
inline constexpr int unkToken = 0;
inline constexpr int noSpeechToken = 1;
inline constexpr int padToken = 2;
inline constexpr int eosToken = 3;
inline constexpr int startToken = 4;
inline constexpr int pnc = 5;
inline constexpr int startOfContext = 7;
inline constexpr int noitn = 9;
inline constexpr int notimestamp = 11;
inline constexpr int nodiarize = 13;
inline constexpr int emoUndefined = 16;
inline constexpr int wordBoundary = 13764;
}  // namespace SpecialTokens

// The fourteen languages the decoder is prompted with.
enum class Language { english, french, german, spanish, italian, portuguese, dutch, polish, greek, arabic, japanese, chinese, vietnamese, korean };

std::span<const Language> caseList(std::type_identity<Language>);
std::string_view rawValue(Language language);
std::string_view englishName(Language language);
// The decoder's language token.
int tokenId(Language language);
// The ten-id decoder prompt: word boundary, start of context, start, undefined emotion, the
// language token twice, punctuation, no normalisation, no timestamps, no diarization.
std::array<int, 10> promptSequence(Language language);

}  // namespace sonavox::CohereAsrConfig
