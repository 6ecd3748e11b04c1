/*
 * Turns a system and a user message into model tokens in two steps: chatPrompt renders the
 * template and cuts the result into pieces, and promptTokens tokenises the pieces in order into
 * one list. The parseSpecial flag carries the decision made at the cut over to the tokeniser.
 */
#include "ParlantoCore/LocalFormatter/ChatPrompt.hpp"

#include <unicode/unistr.h>

#include "ParlantoCore/Contracts/VoiceError.hpp"

namespace parlanto::core {

std::vector<PromptPiece> chatPrompt(const llama_model& model, const std::string& system, const std::string& user) {
    const char* chatTemplate = llama_model_chat_template(&model, nullptr);
    const llama_chat_message messages[] = {{"system", system.c_str()}, {"user", user.c_str()}};
    std::vector<char> buffer(3 * (system.size() + user.size()) + 1024, 0);
    const int32_t length = llama_chat_apply_template(chatTemplate, messages, 2, true, buffer.data(),
                                                     static_cast<int32_t>(buffer.size()));
    // llama_chat_apply_template returns the length it needs even when that exceeds the buffer, so
    // a longer result is rejected here rather than read past the end.
    if (length <= 0 || static_cast<size_t>(length) > buffer.size())
        throw VoiceError::message("Qwen-Chatvorlage ist ungültig");
    // Invalid UTF-8 becomes U+FFFD.
    std::string prompt;
    icu::UnicodeString::fromUTF8(icu::StringPiece(buffer.data(), length)).toUTF8String(prompt);

    const size_t userStart = prompt.rfind(user);
    if (user.empty() || userStart == std::string::npos) return {{prompt, true}};
    return {{prompt.substr(0, userStart), true}, {user, false}, {prompt.substr(userStart + user.size()), true}};
}

std::vector<llama_token> promptTokens(const llama_vocab& vocabulary, const std::vector<PromptPiece>& prompt) {
    size_t bytes = 0;
    for (const auto& piece : prompt) bytes += piece.text.size();
    std::vector<llama_token> tokens(bytes + 32);
    size_t count = 0;
    for (size_t i = 0; i < prompt.size(); ++i) {
        const auto& piece = prompt[i];
        // Only the first piece asks for the tokens at the start of a prompt, or they could recur
        // at a cut. A negative count means the rest of the list is too small; the empty result
        // makes LocalFormatter::generate throw.
        const int32_t added = llama_tokenize(&vocabulary, piece.text.data(), static_cast<int32_t>(piece.text.size()),
                                             tokens.data() + count, static_cast<int32_t>(tokens.size() - count), i == 0,
                                             piece.parseSpecial);
        if (added < 0) return {};
        count += static_cast<size_t>(added);
    }
    tokens.resize(count);
    return tokens;
}

}  // namespace parlanto::core
