#pragma once

#include <string_view>

#include "Sonavox/ASR/Parakeet/SlidingWindow/CTC/CtcDecoder.hpp"

namespace sonavox {

// A "vocab.json" of the non-autoregressive recognisers: an array of strings (id = position) or
// an object of strings keyed by decimal ids (an optional sign; other keys skipped). Anything else,
// unparsable text included, is `ASRError::processingFailed` with "Failed to parse vocab.json
// (expected array or dict)".
CtcVocabulary parsePieceVocabulary(std::string_view json);

}  // namespace sonavox
