#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "Sonavox/ASR/Parakeet/TokenTiming.hpp"
#include "Sonavox/Shared/AppLogger.hpp"

// The transcription manager's token processing: timings and confidence of a decoded sequence.
namespace sonavox {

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

}  // namespace sonavox
