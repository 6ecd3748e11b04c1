/*
 * Builds one exception type through named factories, each pairing a `Kind` with a full sentence
 * for people. The sentence goes to `what()`, while the bare message, language code or token counts
 * are stored beside it, so a handler can branch on the kind and read the values without parsing
 * text.
 */
#include "Sonavox/TTS/Chatterbox/ChatterboxError.hpp"

#include "Sonavox/TTS/Chatterbox/ChatterboxConstants.hpp"
#include "platform/Foundation/Numbers.hpp"

namespace sonavox {

// `description` goes to the base class for `what()`; `message` is kept without the prefix.
// Factories that pass no counts leave both at 0.
ChatterboxError::ChatterboxError(Kind kind, const std::string& description, std::string message, std::int64_t tokens, std::int64_t max)
    : std::runtime_error(description), kind_(kind), message_(std::move(message)), tokens_(tokens), max_(max) {}

ChatterboxError ChatterboxError::downloadFailed(const std::string& message) {
    return {Kind::downloadFailed, "Chatterbox download failed: " + message, message};
}

ChatterboxError ChatterboxError::modelNotFound(const std::string& message) {
    return {Kind::modelNotFound, "Chatterbox model not found: " + message, message};
}

ChatterboxError ChatterboxError::malformedAsset(const std::string& message) {
    return {Kind::malformedAsset, "Chatterbox asset is malformed: " + message, message};
}

ChatterboxError ChatterboxError::unsupportedLanguage(const std::string& code) {
    std::string supported;
    // The separator goes before each code but the first, so "en" and "fr" give "en, fr"; the set's
    // order makes the list sorted.
    for (const auto& language : ChatterboxConstants::supportedLanguages()) supported += (supported.empty() ? "" : ", ") + language;
    return {Kind::unsupportedLanguage,
            "Chatterbox language '" + code + "' is not supported by the C++ frontend yet " +
                "(needs language-specific text preprocessing). Supported: " + supported,
            code};
}

ChatterboxError ChatterboxError::textTooLong(std::int64_t tokens, std::int64_t max) {
    return {Kind::textTooLong,
            "Text tokenizes to " + std::to_string(tokens) + " BPE tokens but the usable budget is " + std::to_string(max) +
                " (the prefill window minus the voice's conditioning); split the text",
            {}, tokens, max};
}

ChatterboxError ChatterboxError::generationTooLong(std::int64_t tokens, std::int64_t max) {
    return {Kind::generationTooLong,
            "Generated " + std::to_string(tokens) + " speech tokens but the usable budget is " + std::to_string(max) + " \u2248 " +
                platform::foundation::formatFixed(static_cast<double>(max) / 25.0, 1) +
                " s of audio (the flow bucket minus the voice's prompt tokens); split the text "
                "or load ChatterboxNanoOutputCapacity.extended (Nano only)",
            {}, tokens, max};
}

ChatterboxError ChatterboxError::processingFailed(const std::string& message) {
    return {Kind::processingFailed, "Chatterbox synthesis failed: " + message, message};
}

}  // namespace sonavox
