#pragma once

#include <cstdint>
#include <optional>

#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtConfig.hpp"

namespace sonavox {

// The transcription engine's configuration.
class ASRConfig {
public:
    // The largest smallest seam gap kept: a day. Longer or infinite values are clamped to it so
    // that the gap stays a finite number of encoder frames.
    static constexpr double maxSeamGapRepairMinGapSeconds = 86400.0;

    // Stores `parallelChunkConcurrency` as at least 1 and `seamGapRepairMinGapSeconds` within
    // [0.5, maxSeamGapRepairMinGapSeconds] (NaN as 0.5); `melChunkContext` is the override.
    explicit ASRConfig(std::int64_t sampleRate = 16000, TdtConfig tdtConfig = TdtConfig::default_(),
                       std::int64_t encoderHiddenSize = 1024, std::int64_t parallelChunkConcurrency = 4,
                       bool streamingEnabled = true, std::int64_t streamingThreshold = 480000,
                       std::optional<bool> melChunkContext = std::nullopt, bool dualDecodeArbitration = false,
                       bool seamGapRepair = true, double seamGapRepairMinGapSeconds = 1.5);

    static const ASRConfig& default_();

    std::int64_t sampleRate() const { return sampleRate_; }
    const TdtConfig& tdtConfig() const { return tdtConfig_; }
    std::int64_t encoderHiddenSize() const { return encoderHiddenSize_; }
    std::int64_t parallelChunkConcurrency() const { return parallelChunkConcurrency_; }
    // Long files may be read through a disk-backed sample source.
    bool streamingEnabled() const { return streamingEnabled_; }
    // Samples at `sampleRate` above which the disk-backed path is taken.
    std::int64_t streamingThreshold() const { return streamingThreshold_; }
    std::optional<bool> melChunkContextOverride() const { return melChunkContextOverride_; }
    bool dualDecodeArbitration() const { return dualDecodeArbitration_; }
    bool seamGapRepair() const { return seamGapRepair_; }
    double seamGapRepairMinGapSeconds() const { return seamGapRepairMinGapSeconds_; }
    // The override when present, else true.
    bool melChunkContext() const { return melChunkContextOverride_.value_or(true); }

    bool operator==(const ASRConfig&) const = default;

private:
    std::int64_t sampleRate_;
    TdtConfig tdtConfig_;
    std::int64_t encoderHiddenSize_;
    std::int64_t parallelChunkConcurrency_;
    bool streamingEnabled_;
    std::int64_t streamingThreshold_;
    std::optional<bool> melChunkContextOverride_;
    bool dualDecodeArbitration_;
    bool seamGapRepair_;
    double seamGapRepairMinGapSeconds_;
};

}  // namespace sonavox
