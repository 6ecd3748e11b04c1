#pragma once

#include <exception>
#include <stdexcept>
#include <string>

#include "Sonavox/Shared/AudioSource.hpp"

namespace sonavox {

// The failures of the sliding-window manager and the streaming session.
class SlidingWindowAsrError : public std::runtime_error {
public:
    enum class Kind {
        streamAlreadyExists,
        audioBufferProcessingFailed,
        audioConversionFailed,
        modelProcessingFailed,
        invalidConfiguration,
        modelsNotLoaded,
        bufferOverflow,
    };

    static SlidingWindowAsrError streamAlreadyExists(AudioSource source);
    static SlidingWindowAsrError audioBufferProcessingFailed(std::exception_ptr underlyingError);
    static SlidingWindowAsrError audioConversionFailed(std::exception_ptr underlyingError);
    static SlidingWindowAsrError modelProcessingFailed(std::exception_ptr underlyingError);
    static SlidingWindowAsrError invalidConfiguration(const std::string& message);
    static SlidingWindowAsrError modelsNotLoaded();
    static SlidingWindowAsrError bufferOverflow();

    Kind kind() const { return kind_; }
    // The source of `streamAlreadyExists`.
    AudioSource source() const { return source_; }
    // The error wrapped by the three failure cases; null for the others.
    std::exception_ptr underlyingError() const { return underlyingError_; }
    // The message of `invalidConfiguration`; empty for the others.
    const std::string& message() const { return message_; }
    std::string errorDescription() const { return what(); }

private:
    SlidingWindowAsrError(Kind kind, const std::string& description, AudioSource source = AudioSource::microphone,
                          std::exception_ptr underlyingError = {}, std::string message = {});

    Kind kind_;
    AudioSource source_;
    std::exception_ptr underlyingError_;
    std::string message_;
};

}  // namespace sonavox
