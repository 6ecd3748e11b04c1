/*
 * Builds the error text by putting the fixed prefix of the kind before the caller's message.
 */
#include "Sonavox/ASR/Cohere/CohereAsrError.hpp"

namespace sonavox {
namespace {

std::string prefix(CohereAsrError::Kind kind) {
    switch (kind) {
        case CohereAsrError::Kind::modelNotFound: return "Model not found: ";
        case CohereAsrError::Kind::encodingFailed: return "Encoding failed: ";
        case CohereAsrError::Kind::decodingFailed: return "Decoding failed: ";
        case CohereAsrError::Kind::invalidInput: return "Invalid input: ";
        case CohereAsrError::Kind::generationFailed: return "Generation failed: ";
    }
    return {};
}

}  // namespace

// The base class is initialised before the members, so the full text is put together while
// `message` is still intact; only then is it moved into message_.
CohereAsrError::CohereAsrError(Kind kind, std::string message)
    : std::runtime_error(prefix(kind) + message), kind_(kind), message_(std::move(message)) {}

}  // namespace sonavox
