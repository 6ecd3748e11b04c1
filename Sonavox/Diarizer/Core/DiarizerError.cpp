/*
 * Builds the what() text for each error kind before the exception's own fields exist.
 */
#include "Sonavox/Diarizer/Core/DiarizerError.hpp"

namespace sonavox {

// The base class is initialized first, so describe reads message before it is moved into message_.
DiarizerError::DiarizerError(Kind kind, std::string message)
    : std::runtime_error(describe(kind, message)), kind_(kind), message_(std::move(message)) {}

std::string DiarizerError::describe(Kind kind, const std::string& message) {
    switch (kind) {
    case Kind::processingFailed: return "Processing failed: " + message;
    case Kind::notInitialized: return "Diarization system not initialized. Call initialize() first.";
    case Kind::modelDownloadFailed: return "Failed to download required models.";
    case Kind::modelCompilationFailed: return "Failed to compile CoreML models.";
    case Kind::embeddingExtractionFailed: return "Failed to extract speaker embedding from audio.";
    case Kind::invalidAudioData: return "Invalid audio data provided.";
    case Kind::memoryAllocationFailed: return "Failed to allocate ANE-aligned memory.";
    case Kind::invalidArrayBounds: return "Array bounds exceeded for zero-copy view.";
    }
    // Reached only for a Kind value outside the enumerators; it keeps the function from ending
    // without a return.
    return message;
}

}  // namespace sonavox
