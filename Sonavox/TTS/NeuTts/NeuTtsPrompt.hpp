#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Sonavox/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"

// The NeuTTS prompt: the reference transcript and the text inside a text segment, then an open
// speech segment that already holds the stored voice's own speech tokens, so that the language
// model goes on speaking in that voice. Generated ids turn back into codec codes by arithmetic.
namespace sonavox::NeuTtsPrompt {

// A stored voice: the codec codes of its reference recording and that recording's transcript.
struct SpeakerReference {
    // Each in 0...65535.
    std::vector<std::int64_t> codes;
    std::string text;

    // "codes" and "text" are required, other keys ignored. DecodingError for a missing or mistyped
    // value and for a code outside the codebook.
    static SpeakerReference fromJSON(const nlohmann::json& document);
    // The same from JSON text; text that is not JSON is a DecodingError too.
    static SpeakerReference decode(std::string_view data);
    nlohmann::json toJSON() const;

    friend bool operator==(const SpeakerReference&, const SpeakerReference&) = default;
};

class PromptError : public std::runtime_error {
public:
    enum class Case { unknownSpeaker, unknownEmotion, missingSpecialToken, promptTooLong };

    static PromptError unknownSpeaker(const std::string& name);
    static PromptError unknownEmotion(const std::string& name);
    static PromptError missingSpecialToken(const std::string& token);
    static PromptError promptTooLong(std::int64_t length, std::int64_t limit);

    Case errorCase() const { return case_; }
    // The speaker, emotion or token named.
    const std::string& name() const { return name_; }

private:
    PromptError(Case errorCase, const std::string& description, std::string name);
    Case case_;
    std::string name_;
};

// The id of a special token: the added tokens' first, then the vocabulary's; missingSpecialToken
// when neither has it.
std::int64_t special(const NeuTtsBpeTokenizer& tokenizer, const std::string& token);

// "<|TEXT_PROMPT_START|>", the text tokens, "<|TEXT_PROMPT_END|>", "<|SPEECH_GENERATION_START|>"
// and the reference's speech tokens; at most 768 ids. The text tokens are transcript, space and
// text encoded as one for "neutral", else the transcript's, the emotion token and the text's. A
// reference code outside the codebook is a missingSpecialToken for its speech token.
std::vector<std::int64_t> buildIds(const NeuTtsBpeTokenizer& tokenizer, std::string_view text, const SpeakerReference& reference,
                                   std::string_view emotion);

// The codes of the speech tokens among the ids, in order; every other id is dropped.
std::vector<std::int64_t> extractCodes(const NeuTtsBpeTokenizer& tokenizer, const std::vector<std::int64_t>& ids);

}  // namespace sonavox::NeuTtsPrompt
