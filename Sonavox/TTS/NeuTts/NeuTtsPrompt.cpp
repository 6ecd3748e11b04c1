/*
 * Builds the token ids that start a synthesis in a stored voice, and turns generated ids back into
 * codec codes. Both directions rest on the speech tokens having consecutive ids: buildIds adds a
 * code to the id of the first speech token, extractCodes subtracts that id again. Speaker
 * references come from JSON with their codes checked, and their transcript is normalized in the
 * same way as the text to speak. The length check comes last because it needs the finished list.
 */
#include "Sonavox/TTS/NeuTts/NeuTtsPrompt.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "Sonavox/TTS/NeuTts/NeuTtsConstants.hpp"
#include "platform/Foundation/JSONDecoding.hpp"
#include "platform/Foundation/Normalization.hpp"

namespace sonavox::NeuTtsPrompt {
namespace {

namespace decoding = platform::foundation::JSONDecoding;
using platform::foundation::DecodingError;

constexpr std::string_view speechZero = "<|speech_0|>";

// The one range rule, shared by fromJSON, buildIds and extractCodes: 0 and 65535 pass, -1 and
// 65536 do not.
bool isCode(std::int64_t code) { return code >= 0 && code < NeuTtsConstants::codebookSize; }

template <std::size_t count>
std::string joined(const std::array<std::string_view, count>& names) {
    std::string text;
    // The separator goes in front of a name once the text has content, so the list neither starts
    // nor ends with a comma.
    for (const auto name : names) text.append(text.empty() ? "" : ", ").append(name);
    return text;
}

std::string replacingAll(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
    return text;
}

// Curly quotes straightened, then compatibility composition.
std::string normalized(std::string_view text) {
    std::string straight(text);
    // NFKC leaves curly quotes as they are, so they have to be replaced by hand.
    for (const auto curly : {"\u2018", "\u2019"}) straight = replacingAll(std::move(straight), curly, "'");
    for (const auto curly : {"\u201C", "\u201D"}) straight = replacingAll(std::move(straight), curly, "\"");
    return platform::foundation::nfkc(straight);
}

void append(std::vector<std::int64_t>& ids, const std::vector<std::int64_t>& more) { ids.insert(ids.end(), more.begin(), more.end()); }

}  // namespace

SpeakerReference SpeakerReference::fromJSON(const nlohmann::json& document) {
    SpeakerReference reference;
    for (const auto& element : decoding::decodeArray(decoding::requiredValue(document, "codes"))) {
        const auto code = decoding::decodeInteger(element);
        // One bad code rejects the whole reference instead of being skipped, since a gap would
        // alter the voice's recording.
        if (!isCode(code)) {
            throw DecodingError(DecodingError::Kind::dataCorrupted,
                                "Speaker reference code " + std::to_string(code) + " is outside 0..." +
                                    std::to_string(NeuTtsConstants::codebookSize - 1) + ".");
        }
        reference.codes.push_back(code);
    }
    reference.text = decoding::decodeString(decoding::requiredValue(document, "text"));
    return reference;
}

SpeakerReference SpeakerReference::decode(std::string_view data) {
    // The false turns off the library's own parse exceptions; a discarded value comes back
    // instead, and malformed text surfaces as a DecodingError like the other failures.
    const auto parsed = nlohmann::json::parse(data, nullptr, false);
    if (parsed.is_discarded()) throw DecodingError(DecodingError::Kind::dataCorrupted, "The given data was not valid JSON.");
    return fromJSON(parsed);
}

// Each inner pair starts with a string, so the library builds an object, with the same two keys
// that fromJSON requires.
nlohmann::json SpeakerReference::toJSON() const { return {{"codes", codes}, {"text", text}}; }

PromptError::PromptError(Case errorCase, const std::string& description, std::string name)
    : std::runtime_error(description), case_(errorCase), name_(std::move(name)) {}

PromptError PromptError::unknownSpeaker(const std::string& name) {
    return {Case::unknownSpeaker, "Unknown speaker '" + name + "'. Available: " + joined(NeuTtsConstants::speakers), name};
}

PromptError PromptError::unknownEmotion(const std::string& name) {
    return {Case::unknownEmotion, "Unknown emotion '" + name + "'. Available: " + joined(NeuTtsConstants::emotions), name};
}

PromptError PromptError::missingSpecialToken(const std::string& token) {
    return {Case::missingSpecialToken, "Special token " + token + " missing from tokenizer vocabulary", token};
}

PromptError PromptError::promptTooLong(std::int64_t length, std::int64_t limit) {
    // No speaker, emotion or token is involved, so name() is empty for this case.
    return {Case::promptTooLong,
            "Prompt is " + std::to_string(length) + " tokens; prefill window is " + std::to_string(limit) + ". Use shorter text.", {}};
}

std::int64_t special(const NeuTtsBpeTokenizer& tokenizer, const std::string& token) {
    if (const auto found = tokenizer.addedTokens().find(token); found != tokenizer.addedTokens().end()) return found->second;
    if (const auto found = tokenizer.vocab().find(token); found != tokenizer.vocab().end()) return found->second;
    throw PromptError::missingSpecialToken(token);
}

std::vector<std::int64_t> buildIds(const NeuTtsBpeTokenizer& tokenizer, std::string_view text, const SpeakerReference& reference,
                                   std::string_view emotion) {
    const auto& emotions = NeuTtsConstants::emotions;
    // Checked before anything is encoded. The upper-casing further down relies on it, because the
    // listed emotions consist of the letters a to z only.
    if (std::find(emotions.begin(), emotions.end(), emotion) == emotions.end()) throw PromptError::unknownEmotion(std::string(emotion));
    const std::string transcript = normalized(reference.text);
    const std::string spoken = normalized(text);

    std::vector<std::int64_t> textIds;
    if (emotion == NeuTtsConstants::defaultEmotion) {
        // Encoded as one string because byte pair merges depend on neighbouring characters;
        // encoding the parts separately could give other ids around the join.
        textIds = tokenizer.encode(transcript + " " + spoken);
    } else {
        std::string token = "<|";
        // Shifts a lower-case ASCII letter to upper case, so "happy" becomes "<|HAPPY|>".
        for (const char letter : emotion) token += static_cast<char>(letter - 'a' + 'A');
        const std::int64_t emotionId = special(tokenizer, token + "|>");
        textIds = tokenizer.encode(transcript);
        textIds.push_back(emotionId);
        append(textIds, tokenizer.encode(spoken));
    }

    const std::int64_t base = special(tokenizer, std::string(speechZero));
    std::vector<std::int64_t> speechIds;
    speechIds.reserve(reference.codes.size());
    // The codes field is public and can be filled without fromJSON, so the range is checked again.
    // If the first speech token had id 1000, code 5 would become 1005.
    for (const auto code : reference.codes) {
        std::int64_t id = 0;
        // A code outside the codebook has no speech token, nor has one past the end of the id range.
        if (!isCode(code) || __builtin_add_overflow(base, code, &id)) {
            throw PromptError::missingSpecialToken("<|speech_" + std::to_string(code) + "|>");
        }
        speechIds.push_back(id);
    }

    std::vector<std::int64_t> ids{special(tokenizer, "<|TEXT_PROMPT_START|>")};
    append(ids, textIds);
    ids.push_back(special(tokenizer, "<|TEXT_PROMPT_END|>"));
    ids.push_back(special(tokenizer, "<|SPEECH_GENERATION_START|>"));
    append(ids, speechIds);
    // 768 ids pass and 769 throw. Nothing is cut off, since the end of the list holds the voice's
    // own codes. A reference of 500 codes and the three fixed tokens leave 265 ids for transcript,
    // text and any emotion token.
    if (ids.size() > static_cast<std::size_t>(NeuTtsConstants::prefillLength)) {
        throw PromptError::promptTooLong(static_cast<std::int64_t>(ids.size()), NeuTtsConstants::prefillLength);
    }
    return ids;
}

std::vector<std::int64_t> extractCodes(const NeuTtsBpeTokenizer& tokenizer, const std::vector<std::int64_t>& ids) {
    const std::int64_t base = special(tokenizer, std::string(speechZero));
    std::vector<std::int64_t> codes;
    for (const auto id : ids) {
        std::int64_t code = 0;
        // With a base of 1000, id 1005 gives code 5, while 999 gives -1 and 66536 gives 65536,
        // both dropped. The overflow check covers ids at the far ends of the 64-bit range.
        if (!__builtin_sub_overflow(id, base, &code) && isCode(code)) codes.push_back(code);
    }
    return codes;
}

}  // namespace sonavox::NeuTtsPrompt
