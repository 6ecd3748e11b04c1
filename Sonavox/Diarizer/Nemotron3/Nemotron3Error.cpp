/*
 * Composes the error text from a prefix chosen by kind and the caller's message.
 */
#include "Sonavox/Diarizer/Nemotron3/Nemotron3Error.hpp"

namespace sonavox {
namespace {

std::string prefix(Nemotron3Error::Kind kind) {
    switch (kind) {
    case Nemotron3Error::Kind::modelLoadFailed: return "Failed to load Nemotron 3 diarization model: ";
    case Nemotron3Error::Kind::inferenceFailed: return "Nemotron 3 diarization inference failed: ";
    case Nemotron3Error::Kind::invalidState: return "Invalid Nemotron 3 diarization state: ";
    }
    return "";
}

}  // namespace

// The base class is initialised first, so the full text is built before message is moved away.
Nemotron3Error::Nemotron3Error(Kind kind, std::string message)
    : std::runtime_error(prefix(kind) + message), kind_(kind), message_(std::move(message)) {}

}  // namespace sonavox
