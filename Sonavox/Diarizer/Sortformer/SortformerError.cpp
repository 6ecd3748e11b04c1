/*
 * Builds the text for what() from the error's kind and payload, while message() keeps the bare
 * payload.
 */
#include "Sonavox/Diarizer/Sortformer/SortformerError.hpp"

namespace sonavox {

// The base class is initialized first, so describe reads the message before it is moved into
// message_. For inferenceFailed with "x", what() gives "Inference failed: x" and message() gives
// "x".
SortformerError::SortformerError(Kind kind, std::string message)
    : std::runtime_error(describe(kind, message)), kind_(kind), message_(std::move(message)) {}

std::string SortformerError::describe(Kind kind, const std::string& message) {
    switch (kind) {
    case Kind::modelLoadFailed: return "Failed to load Sortformer model: " + message;
    case Kind::preprocessorFailed: return "Preprocessor failed: " + message;
    case Kind::inferenceFailed: return "Inference failed: " + message;
    case Kind::invalidState: return "Invalid state: " + message;
    case Kind::configurationError: return "Configuration error: " + message;
    case Kind::insufficientChunkLength: return "Insufficient chunk length: " + message;
    case Kind::insufficientPredsLength: return "Insufficient preds length: " + message;
    case Kind::notInitialized: return "Sortformer diarizer not initialized. Call initialize() first.";
    case Kind::invalidAudioData: return "Invalid audio data provided.";
    }
    // Reached only for a value outside the enumeration.
    return message;
}

}  // namespace sonavox
