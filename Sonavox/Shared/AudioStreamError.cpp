/*
 * Gives the stream's construction failures a what() text made of the bare case name.
 */
#include "Sonavox/Shared/AudioStreamError.hpp"

namespace sonavox {
namespace {

const char* caseName(AudioStreamError::Case errorCase) {
    switch (errorCase) {
    case AudioStreamError::Case::bufferTooSmall: return "bufferTooSmall";
    case AudioStreamError::Case::invalidChunkSkip: return "invalidChunkSkip";
    case AudioStreamError::Case::invalidChunkDuration: return "invalidChunkDuration";
    }
    // Reached only for a value outside the enumeration, as the switch has no default.
    return "";
}

}  // namespace

AudioStreamError::AudioStreamError(Case errorCase) : std::runtime_error(caseName(errorCase)), case_(errorCase) {}

}  // namespace sonavox
