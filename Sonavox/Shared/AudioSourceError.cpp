/*
 * Builds the error texts: what() carries a fixed prefix, while message() keeps the bare text.
 */
#include "Sonavox/Shared/AudioSourceError.hpp"

#include <algorithm>
#include <cctype>

namespace sonavox {

// The base is initialised first, so it has read the text before the move empties it.
AudioSourceError::AudioSourceError(std::string message)
    : std::runtime_error("Processing failed: " + message), message_(std::move(message)) {}

AudioSourceError AudioSourceError::processingFailed(std::string message) { return AudioSourceError(std::move(message)); }

AudioSourceError AudioSourceError::failedToAllocateBuffer(const std::string& kind, std::uint64_t requestedFrames) {
    std::string word = kind;
    // tolower takes only unsigned char values and EOF, hence the parameter type.
    std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::tolower(c); });
    return processingFailed("Failed to allocate " + word + " buffer (" + std::to_string(requestedFrames) + " frames)");
}

}  // namespace sonavox
