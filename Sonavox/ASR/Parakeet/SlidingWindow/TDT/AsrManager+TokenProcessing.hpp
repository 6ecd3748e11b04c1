#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Sonavox/ASR/Parakeet/TokenTiming.hpp"
#include "Sonavox/Shared/AppLogger.hpp"

// The transcription manager's token processing: timings and confidence of a decoded sequence, and
// the removal of tokens that a new window repeats from the tokens before it.
namespace sonavox {

// The piece with each SentencePiece word-boundary marker read as a space.
std::string normalizedTimingToken(std::string_view piece);

// Token timings in seconds from encoder-frame timestamps and durations, sorted by timestamp
// (stable). Start times move `TDT_EMISSION_DELAY_FRAMES` frames earlier (default 1, read at
// every call). Without durations a token ends where the next one starts. Empty when the
// timestamps or confidences do not match the ids one to one.
std::vector<TokenTiming> createTokenTimings(const std::unordered_map<std::int64_t, std::string>& vocabulary,
                                            const std::vector<std::int64_t>& tokenIds,
                                            const std::vector<std::int64_t>& timestamps,
                                            const std::vector<float>& confidences,
                                            const std::vector<std::int64_t>& tokenDurations);

// The transcript's confidence: the mean token confidence within [0.1, 1], 0.1 for an empty text,
// and 0.5 (with a warning through `logger`) when the confidences do not match the tokens.
float calculateConfidence(std::int64_t tokenCount, bool isEmpty, const std::vector<float>& tokenConfidences,
                          const AppLogger& logger);

struct DeduplicatedTokens {
    std::vector<std::int64_t> deduped;
    // How many ids were dropped from the front of `current`: callers drop as many leading
    // timestamps and confidences.
    std::int64_t removedCount = 0;
};

// `current` without the leading tokens that repeat the end of `previous`: a sentence-final mark
// echoed across the seam, then the longest suffix-prefix overlap (of at most `maxOverlap` tokens)
// or else the longest repeat of the last 15 previous tokens starting among the first
// `boundarySearchFrames` current positions, together with everything before it. Tokens match by
// id, and by frame within `frameTolerance` when both have one; timestamps that do not cover
// their ids one to one are ignored.
DeduplicatedTokens removeDuplicateTokenSequence(const std::vector<std::int64_t>& previous,
                                                const std::vector<std::int64_t>& current, std::int64_t maxOverlap,
                                                const std::optional<std::vector<std::int64_t>>& previousTimestamps,
                                                const std::optional<std::vector<std::int64_t>>& currentTimestamps,
                                                std::int64_t frameTolerance,
                                                const std::optional<std::unordered_set<std::int64_t>>& punctuationTokens,
                                                std::int64_t boundarySearchFrames, const AppLogger& logger);

}  // namespace sonavox
