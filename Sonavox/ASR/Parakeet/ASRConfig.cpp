/*
 * Builds the engine configuration, correcting two numeric arguments and storing the others as
 * given.
 */
#include "Sonavox/ASR/Parakeet/ASRConfig.hpp"

#include <algorithm>
#include <cmath>

namespace sonavox {

// NaN is tested before the clamp because its comparisons are all false, so std::clamp would hand
// it back unchanged. A gap of 0.2 becomes 0.5 and 100000 becomes 86400; a concurrency of -3
// becomes 1.
ASRConfig::ASRConfig(std::int64_t sampleRate, TdtConfig tdtConfig, std::int64_t encoderHiddenSize,
                     std::int64_t parallelChunkConcurrency, bool streamingEnabled, std::int64_t streamingThreshold,
                     std::optional<bool> melChunkContext, bool dualDecodeArbitration, bool seamGapRepair,
                     double seamGapRepairMinGapSeconds)
    : sampleRate_(sampleRate),
      tdtConfig_(std::move(tdtConfig)),
      encoderHiddenSize_(encoderHiddenSize),
      parallelChunkConcurrency_(std::max<std::int64_t>(parallelChunkConcurrency, 1)),
      streamingEnabled_(streamingEnabled),
      streamingThreshold_(streamingThreshold),
      melChunkContextOverride_(melChunkContext),
      dualDecodeArbitration_(dualDecodeArbitration),
      seamGapRepair_(seamGapRepair),
      seamGapRepairMinGapSeconds_(std::isnan(seamGapRepairMinGapSeconds)
                                      ? 0.5
                                      : std::clamp(seamGapRepairMinGapSeconds, 0.5, maxSeamGapRepairMinGapSeconds)) {}

const ASRConfig& ASRConfig::default_() {
    // Built on the first call from the constructor's defaults, then shared by later callers.
    static const ASRConfig config;
    return config;
}

}  // namespace sonavox
