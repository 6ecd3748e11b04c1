/*
 * Turns an error kind and its detail text into the message that what() returns.
 */
#include "Sonavox/VAD/VadError.hpp"

namespace sonavox {

// The base is initialised before text_, so describe reads the text before it is moved from.
VadError::VadError(Kind kind, std::string text)
    : std::runtime_error(describe(kind, text)), kind_(kind), text_(std::move(text)) {}

std::string VadError::describe(Kind kind, const std::string& text) {
    switch (kind) {
    case Kind::modelProcessingFailed: return "Model processing failed: " + text;
    case Kind::notInitialized: return "VAD system not initialized";
    case Kind::modelLoadingFailed: return "Failed to load VAD model";
    }
    return text;
}

}  // namespace sonavox
