/*
 * Builds the text that what() returns from the kind and the raw message, which is also kept
 * unchanged. For the two model kinds the message stands inside the sentence, as the model's name.
 */
#include "Sonavox/TTS/PocketTTS/PocketTTSError.hpp"

namespace sonavox {
namespace {

std::string describe(PocketTTSError::Kind kind, const std::string& message) {
    switch (kind) {
        case PocketTTSError::Kind::downloadFailed: return "Download failed: " + message;
        case PocketTTSError::Kind::corruptedModel: return "Model " + message + " is corrupted";
        case PocketTTSError::Kind::modelNotFound: return "Model " + message + " not found";
        case PocketTTSError::Kind::processingFailed: return "Processing failed: " + message;
    }
    // Reached only by a value outside the enumeration.
    return message;
}

}  // namespace

PocketTTSError::PocketTTSError(Kind kind, const std::string& message)
    : std::runtime_error(describe(kind, message)), kind_(kind), message_(message) {}

}  // namespace sonavox
