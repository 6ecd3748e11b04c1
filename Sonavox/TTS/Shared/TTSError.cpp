/*
 * Composes the readable text that the exception base carries.
 */
#include "Sonavox/TTS/Shared/TTSError.hpp"

namespace sonavox {

// The base is initialised before the members, so describe reads the message before it is moved
// away.
TTSError::TTSError(Kind kind, std::string message)
    : std::runtime_error(describe(kind, message)), kind_(kind), message_(std::move(message)) {}

std::string TTSError::describe(Kind kind, const std::string& message) {
    switch (kind) {
    case Kind::downloadFailed: return "Download failed: " + message;
    case Kind::corruptedModel: return "Model " + message + " is corrupted";
    case Kind::modelNotFound: return "Model " + message + " not found";
    case Kind::processingFailed: return "Processing failed: " + message;
    }
    return message;
}

}  // namespace sonavox
