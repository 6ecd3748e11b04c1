#pragma once

#include <llama.h>

#include <string>
#include <vector>

namespace parlanto::core {

// A piece of a prompt; only the chat template's own text may hold control tokens.
struct PromptPiece {
    std::string text;
    bool parseSpecial;
};

// The model's chat prompt for a system and a user message with the assistant's turn opened, in
// pieces: the user text (dictated words, context, dictionary entries) is plain text, so that a
// "<|im_end|>" in it never becomes a control token, while the template's markers around it stay
// control tokens. Throws `VoiceError` when the template gives nothing or more than its buffer.
std::vector<PromptPiece> chatPrompt(const llama_model& model, const std::string& system, const std::string& user);

// The tokens of a prompt; special tokens are inserted at its start. None when they do not fit
// into (UTF-8 bytes of the prompt + 32) tokens.
std::vector<llama_token> promptTokens(const llama_vocab& vocabulary, const std::vector<PromptPiece>& prompt);

}  // namespace parlanto::core
