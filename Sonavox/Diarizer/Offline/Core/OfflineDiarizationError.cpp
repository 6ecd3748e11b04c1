/*
 * Builds the message of each offline diarization error by putting a prefix chosen by the kind
 * before the payload text.
 */
#include "Sonavox/Diarizer/Offline/Core/OfflineDiarizationError.hpp"

namespace sonavox {

// The base class is initialized first, so describe() reads the text before it is moved into the
// member.
OfflineDiarizationError::OfflineDiarizationError(Kind kind, std::string text)
    : std::runtime_error(describe(kind, text)), kind_(kind), text_(std::move(text)) {}

std::string OfflineDiarizationError::describe(Kind kind, const std::string& text) {
    switch (kind) {
    case Kind::modelNotLoaded: return "Model not loaded: " + text;
    case Kind::invalidConfiguration: return "Invalid configuration: " + text;
    case Kind::invalidBatchSize: return "Invalid batch size: " + text;
    case Kind::processingFailed: return "Processing failed: " + text;
    case Kind::exportFailed: return "Failed to export data: " + text;
    case Kind::noSpeechDetected: return "No speech detected in audio";
    }
    return text;
}

}  // namespace sonavox
