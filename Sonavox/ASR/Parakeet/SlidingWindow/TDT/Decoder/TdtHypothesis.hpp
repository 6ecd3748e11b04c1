#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderState.hpp"

namespace sonavox {

// The result of one decoding call. The four emitted lists have equal lengths, as do the two
// suppressed ones; frames are global (window frame plus the call's offset).
struct TdtHypothesis {
    float score = 0;  // sum of the emitted tokens' confidences
    std::vector<std::int64_t> ySequence;
    // The decoder state after the call, with tensors of its own.
    std::optional<TdtDecoderState> decState;
    std::vector<std::int64_t> timestamps;
    std::vector<std::int64_t> tokenDurations;
    std::vector<float> tokenConfidences;
    // Tokens decoded before the caller's emission threshold, and their frames.
    std::vector<std::int64_t> suppressedTokens;
    std::vector<std::int64_t> suppressedTimestamps;
    // The last token decoded in the call, else the state's.
    std::optional<std::int64_t> lastToken;

    TdtHypothesis() = default;
    explicit TdtHypothesis(TdtDecoderState decState) : decState(std::move(decState)) {}
};

}  // namespace sonavox
