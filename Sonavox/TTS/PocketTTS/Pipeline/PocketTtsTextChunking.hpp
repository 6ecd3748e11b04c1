#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Sonavox/TTS/PocketTTS/Pipeline/TextChunk.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsLanguage.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsVoiceData.hpp"
#include "Sonavox/TTS/PocketTTS/Tokenizer/SentencePieceTokenizer.hpp"

// The text front end of synthesis: everything the flow language model hears of a text sits in one
// key/value cache of 512 positions beside the voice conditioning and the audio frames, so a text
// is cleaned, normalised and cut into chunks that fit a token budget and that cache.
// All functions are pure and may run on any thread.
namespace sonavox::PocketTtsSynthesizer {

struct NormalizedText {
    std::string text;
    // Frames still generated after the end-of-speech step: 3 for a short sentence, else 1.
    int framesAfterEos = 1;

    friend bool operator==(const NormalizedText&, const NormalizedText&) = default;
};

// The token budget of one chunk beside a voice conditioning of `voiceCachePosition` positions:
// min(requested, 511 - position). Throws `PocketTTSError::processingFailed` for a requested size
// below 1, a negative position, or a position above 510.
std::int64_t effectiveMaxTokensPerChunk(std::int64_t requested, std::int64_t voiceCachePosition);

// The cache positions a voice's conditioning occupies: a cloned voice's prompt plus its leading
// vector, or the furthest layer offset of a built-in voice's snapshot.
std::int64_t voiceCachePosition(const PocketTtsVoiceData& voice);

// The text cleaned (quotes folded, white space runs made single spaces) and, at a sentence start,
// made to read as a sentence: trailing clause marks dropped, the first letter upper-cased, a final
// period added, and a short sentence (at most 4 words) prefixed with 8 spaces.
NormalizedText normalizeText(std::string_view text, bool isMidSentence, PocketTtsLanguage language);

// The audio frames a text is expected to need: 0.5 s per word plus 2 s at 12.5 frames per second,
// rounded up.
std::int64_t estimateRequiredCacheFrames(std::string_view text);

// The sentences of a cleaned text, each with its final punctuation; a period after an
// abbreviation of the language, after a single upper-case letter or before a digit ends none.
std::vector<std::string> splitSentences(std::string_view text, PocketTtsLanguage language);

// The clauses of a sentence, each with its final ",", ";" or ":"; a comma between two digits
// ("1,000") ends none.
std::vector<std::string> splitAtClauseBoundaries(std::string_view text);

// The words of a text packed greedily into groups that fit; a lone last word joins the group
// before it when both still fit. Nothing is cut inside a word.
std::vector<std::string> splitAtWordBoundaries(std::string_view text, const SentencePieceTokenizer& tokenizer,
                                               std::int64_t maxTokens, std::optional<std::int64_t> voiceCachePosition,
                                               PocketTtsLanguage language);

// A sentence too long for one chunk as clauses packed greedily, clauses too long split into words.
std::vector<std::string> splitOversizedSentence(std::string_view text, const SentencePieceTokenizer& tokenizer,
                                                std::int64_t maxTokens, std::optional<std::int64_t> voiceCachePosition,
                                                PocketTtsLanguage language);

// The chunks of a user's text, in order: the whole text when it fits, else its sentences (split
// further when too long) merged while their raw token count stays within the preferred budget.
// An empty text gives one empty chunk.
std::vector<TextChunk> chunkTextWithMetadata(std::string_view text, const SentencePieceTokenizer& tokenizer,
                                             std::int64_t maxTokens, std::optional<std::int64_t> preferredMaxTokens,
                                             std::optional<std::int64_t> voiceCachePosition, PocketTtsLanguage language);

}  // namespace sonavox::PocketTtsSynthesizer
