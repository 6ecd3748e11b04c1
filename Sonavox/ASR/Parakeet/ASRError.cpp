/*
 * Turns an error kind and its details into the text that what() returns. The text is composed
 * once, during construction, so it already includes the wrapped exception's own message where the
 * kind has one.
 */
#include "Sonavox/ASR/Parakeet/ASRError.hpp"

namespace sonavox {
namespace {

// An exception_ptr can be inspected only by rethrowing it. Null is handled first, since rethrowing
// a null pointer is undefined; exceptions not derived from std::exception get the same generic
// sentence.
std::string localizedDescription(const std::exception_ptr& error) {
    if (!error) return "The operation couldn't be completed.";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        return exception.what();
    } catch (...) {
        return "The operation couldn't be completed.";
    }
}

}  // namespace

// The base class is initialised before the members, so describe reads the parameters while they
// are still intact and only then are they moved into place.
ASRError::ASRError(Kind kind, std::string message, std::filesystem::path fileURL, std::exception_ptr underlyingError)
    : std::runtime_error(describe(kind, message, fileURL, underlyingError)),
      kind_(kind),
      message_(std::move(message)),
      fileURL_(std::move(fileURL)),
      underlyingError_(std::move(underlyingError)) {}

ASRError ASRError::streamingConversionFailed(std::exception_ptr underlyingError) {
    return {Kind::streamingConversionFailed, "", {}, std::move(underlyingError)};
}

ASRError ASRError::fileAccessFailed(const std::filesystem::path& fileURL, std::exception_ptr underlyingError) {
    return {Kind::fileAccessFailed, "", fileURL, std::move(underlyingError)};
}

std::string ASRError::describe(Kind kind, const std::string& message, const std::filesystem::path& fileURL,
                               const std::exception_ptr& underlyingError) {
    switch (kind) {
    case Kind::processingFailed: return "ASR processing failed: " + message;
    case Kind::unsupportedPlatform: return message;
    case Kind::streamingConversionFailed:
        return "Streaming audio conversion failed: " + localizedDescription(underlyingError);
    case Kind::fileAccessFailed:
        return "Failed to access audio file at " + fileURL.string() + ": " + localizedDescription(underlyingError);
    case Kind::encoderInstantiationFailed: return "Encoder ANE program failed to instantiate: " + message;
    case Kind::notInitialized: return "AsrManager not initialized. Call initialize() first.";
    case Kind::invalidAudioData: return "Invalid audio data provided. Must be at least 300ms of 16kHz audio.";
    case Kind::modelLoadFailed: return "Failed to load Parakeet CoreML models.";
    case Kind::modelCompilationFailed: return "CoreML model compilation failed after recovery attempts.";
    }
    // Reached only for a value outside the enumerators, as each of them returns above.
    return message;
}

}  // namespace sonavox
