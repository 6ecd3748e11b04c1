/*
 * Builds the StyleTTS2 errors: each factory pairs one kind with a message that already holds the
 * details it was given, so a handler can branch on the kind and log the text as it stands.
 */
#include "Sonavox/TTS/StyleTTS2/StyleTTS2Error.hpp"

#include "Sonavox/TTS/StyleTTS2/StyleTTS2Constants.hpp"

namespace sonavox {

// The base class keeps its own copy of the description, so the factories can pass temporaries. The
// constructor must stay non-explicit for their braced returns to compile.
StyleTTS2Error::StyleTTS2Error(Kind kind, const std::string& description)
    : std::runtime_error(description), kind_(kind) {}

StyleTTS2Error StyleTTS2Error::modelFileNotFound(const std::string& name) {
    return {Kind::modelFileNotFound, "StyleTTS2 model file not found: " + name};
}

StyleTTS2Error StyleTTS2Error::corruptedModel(const std::string& name, const std::string& underlying) {
    return {Kind::corruptedModel, "StyleTTS2 model appears corrupted: " + name + " (" + underlying + ")"};
}

StyleTTS2Error StyleTTS2Error::downloadFailed(const std::string& message) {
    return {Kind::downloadFailed, "StyleTTS2 download failed: " + message};
}

StyleTTS2Error StyleTTS2Error::unsupportedReferenceAudio(const std::string& message) {
    return {Kind::unsupportedReferenceAudio, "StyleTTS2 reference audio could not be loaded: " + message};
}

// The limit comes from the caller, unlike noBucketAvailable(), which reads it from the constants.
StyleTTS2Error StyleTTS2Error::textTooLong(std::int64_t tokenCount, std::int64_t maxLength) {
    return {Kind::textTooLong, "Text produced " + std::to_string(tokenCount) + " tokens; StyleTTS2 max bucket holds " +
                                   std::to_string(maxLength) + "."};
}

StyleTTS2Error StyleTTS2Error::noBucketAvailable(std::int64_t tokenCount) {
    // For 300 tokens this reads "No StyleTTS2 token-axis bucket fits 300 tokens (max bucket =
    // 256)." back() is the largest size only while bucketTokenSizes stays ascending.
    return {Kind::noBucketAvailable, "No StyleTTS2 token-axis bucket fits " + std::to_string(tokenCount) +
                                         " tokens (max bucket = " +
                                         std::to_string(StyleTTS2Constants::bucketTokenSizes.back()) + ")."};
}

StyleTTS2Error StyleTTS2Error::phonemizationFailed(const std::string& message) {
    return {Kind::phonemizationFailed, "StyleTTS2 phonemization failed: " + message};
}

StyleTTS2Error StyleTTS2Error::inferenceFailed(const std::string& stage, const std::string& underlying) {
    return {Kind::inferenceFailed, "StyleTTS2 " + stage + " inference failed: " + underlying};
}

StyleTTS2Error StyleTTS2Error::invalidTensorShape(const std::string& stage, const std::string& expected,
                                                   const std::string& got) {
    return {Kind::invalidTensorShape,
            "StyleTTS2 " + stage + " tensor shape mismatch: expected " + expected + ", got " + got};
}

// Thrown by the manager's accessors until initialize() has finished, and again after cleanup().
StyleTTS2Error StyleTTS2Error::notInitialized() {
    return {Kind::notInitialized, "StyleTTS2 manager has not been initialized. Call initialize() first."};
}

}  // namespace sonavox
