/*
 * Builds the errors of sliding-window recognition through static factories that fix the kind and
 * compose the text returned by what(). The factories that wrap another exception describe it in
 * the text and also keep it as an exception_ptr, so a caller can rethrow the original. Fields that
 * a kind does not use hold their defaults, so kind() has to be checked before source() is relied
 * on.
 */
#include "Sonavox/ASR/Parakeet/SlidingWindow/SlidingWindowAsrError.hpp"

namespace sonavox {
namespace {

// An exception_ptr can only be inspected by rethrowing it. Rethrowing a null one is undefined, so
// null is answered first, with the same text as an exception not derived from std::exception.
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

SlidingWindowAsrError::SlidingWindowAsrError(Kind kind, const std::string& description, AudioSource source,
                                             std::exception_ptr underlyingError, std::string message)
    : std::runtime_error(description),
      kind_(kind),
      source_(source),
      underlyingError_(std::move(underlyingError)),
      message_(std::move(message)) {}

SlidingWindowAsrError SlidingWindowAsrError::streamAlreadyExists(AudioSource source) {
    return {Kind::streamAlreadyExists, "A stream already exists for source: " + std::string(caseName(source)), source};
}

SlidingWindowAsrError SlidingWindowAsrError::audioBufferProcessingFailed(std::exception_ptr underlyingError) {
    // The text is composed before underlyingError is moved into the result.
    const auto text = "Audio buffer processing failed: " + localizedDescription(underlyingError);
    return {Kind::audioBufferProcessingFailed, text, AudioSource::microphone, std::move(underlyingError)};
}

SlidingWindowAsrError SlidingWindowAsrError::audioConversionFailed(std::exception_ptr underlyingError) {
    const auto text = "Audio conversion failed: " + localizedDescription(underlyingError);
    return {Kind::audioConversionFailed, text, AudioSource::microphone, std::move(underlyingError)};
}

SlidingWindowAsrError SlidingWindowAsrError::modelProcessingFailed(std::exception_ptr underlyingError) {
    const auto text = "Model processing failed: " + localizedDescription(underlyingError);
    return {Kind::modelProcessingFailed, text, AudioSource::microphone, std::move(underlyingError)};
}

SlidingWindowAsrError SlidingWindowAsrError::invalidConfiguration(const std::string& message) {
    // The bare message is stored beside the prefixed text, so message() returns it without the
    // prefix.
    return {Kind::invalidConfiguration, "Invalid configuration: " + message, AudioSource::microphone, {}, message};
}

SlidingWindowAsrError SlidingWindowAsrError::modelsNotLoaded() {
    return {Kind::modelsNotLoaded, "ASR models have not been loaded"};
}

SlidingWindowAsrError SlidingWindowAsrError::bufferOverflow() {
    return {Kind::bufferOverflow, "Audio buffer overflow occurred"};
}

}  // namespace sonavox
