/*
 * Builds the engine's errors: each factory joins a Kind with a finished English message, and the
 * private constructor hands that text to std::runtime_error. Details such as a path, a count or an
 * underlying message survive only inside the text, because the object itself stores nothing but
 * the kind.
 */
#include "Sonavox/TTS/Supertonic3/Supertonic3Error.hpp"

#include "Sonavox/TTS/Supertonic3/Supertonic3Constants.hpp"

namespace sonavox {
namespace {

// Writes {1, 50, 256} as "[1, 50, 256]" and an empty list as "[]".
std::string listed(const std::vector<std::int64_t>& dims) {
    std::string text = "[";
    for (std::size_t index = 0; index < dims.size(); ++index) {
        if (index) text += ", ";
        text += std::to_string(dims[index]);
    }
    return text + "]";
}

// Built from the constant table on each call, so a language added there appears in the message
// without a change here. The test for empty text puts the separator before each code but the
// first.
std::string availableLanguages() {
    std::string text;
    for (const auto code : Supertonic3Constants::availableLanguages) {
        if (!text.empty()) text += ", ";
        text += code;
    }
    return text;
}

}  // namespace

Supertonic3Error::Supertonic3Error(Kind kind, const std::string& description)
    : std::runtime_error(description), kind_(kind) {}

// The braces in the return statement call the private constructor, which works because this is a
// member and the constructor is not explicit. The other factories do the same.
Supertonic3Error Supertonic3Error::modelFileNotFound(const std::string& name) {
    return {Kind::modelFileNotFound, "Supertonic3 model file not found: " + name};
}

Supertonic3Error Supertonic3Error::corruptedModel(const std::string& name, const std::string& underlying) {
    return {Kind::corruptedModel, "Supertonic3 model appears corrupted: " + name + " (" + underlying + ")"};
}

Supertonic3Error Supertonic3Error::downloadFailed(const std::string& message) {
    return {Kind::downloadFailed, "Supertonic3 download failed: " + message};
}

Supertonic3Error Supertonic3Error::unsupportedLanguage(const std::string& code) {
    return {Kind::unsupportedLanguage,
            "Supertonic3 unsupported language '" + code + "'. Available: " + availableLanguages()};
}

Supertonic3Error Supertonic3Error::voiceStyleLoadFailed(const std::string& path, const std::string& underlying) {
    return {Kind::voiceStyleLoadFailed, "Supertonic3 voice style load failed at " + path + ": " + underlying};
}

Supertonic3Error Supertonic3Error::voiceStyleShapeMismatch(const std::string& component,
                                                           const std::vector<std::int64_t>& expected,
                                                           const std::vector<std::int64_t>& got) {
    return {Kind::voiceStyleShapeMismatch, "Supertonic3 voice style " + component + " shape mismatch: expected " +
                                               listed(expected) + ", got " + listed(got)};
}

Supertonic3Error Supertonic3Error::unicodeIndexerLoadFailed(const std::string& message) {
    return {Kind::unicodeIndexerLoadFailed, "Supertonic3 unicode_indexer.json load failed: " + message};
}

Supertonic3Error Supertonic3Error::configLoadFailed(const std::string& message) {
    return {Kind::configLoadFailed, "Supertonic3 tts.json load failed: " + message};
}

// The manager passes the number of Unicode scalars in the preprocessed text and the encoder's
// limit of 128, so the count reported can be larger than the number of characters in the chunk.
Supertonic3Error Supertonic3Error::textTooLong(std::int64_t charCount, std::int64_t maxLength) {
    return {Kind::textTooLong, "Supertonic3 input chunk has " + std::to_string(charCount) +
                                   " chars; max chunk length is " + std::to_string(maxLength) + "."};
}

// The stage is a model's name, such as "vocoder", or "input" when an argument or a predicted
// duration was refused.
Supertonic3Error Supertonic3Error::inferenceFailed(const std::string& stage, const std::string& underlying) {
    return {Kind::inferenceFailed, "Supertonic3 " + stage + " inference failed: " + underlying};
}

// Both sides are ready-made text and not dims, since callers describe different things: a product
// with its shape, an element count, or a value count with a nested message.
Supertonic3Error Supertonic3Error::invalidTensorShape(const std::string& stage, const std::string& expected,
                                                      const std::string& got) {
    return {Kind::invalidTensorShape,
            "Supertonic3 " + stage + " tensor shape mismatch: expected " + expected + ", got " + got};
}

Supertonic3Error Supertonic3Error::notInitialized() {
    return {Kind::notInitialized, "Supertonic3 manager has not been initialized. Call initialize() first."};
}

// Thrown by the manager when splitting the text gives no chunk, and by the synthesizer when the
// encoding has no rows.
Supertonic3Error Supertonic3Error::emptyText() {
    return {Kind::emptyText, "Supertonic3 received empty text after normalization."};
}

}  // namespace sonavox
