#pragma once

#include <cstdint>

#include "Sonavox/ModelNames/SortformerModelNames.hpp"

namespace sonavox {

// The offline Sortformer model's geometry: windows of 384 output frames of 8 mel frames (30.72 s)
// with four speaker slots, 16 kHz audio, 128 mel bands; the precision picks the model bundle and
// consecutive windows share `overlapOutputFrames` output frames.
struct OfflineSortformerConfig {
    static constexpr std::int64_t windowOutputFrames = 384;
    static constexpr std::int64_t subsamplingFactor = 8;
    static constexpr std::int64_t numSpeakers = 4;
    static constexpr std::int64_t melFeatures = 128;
    static constexpr std::int64_t sampleRate = 16000;
    static constexpr std::int64_t melWindow = 400;
    static constexpr std::int64_t melStride = 160;
    static constexpr std::int64_t windowMelFrames = windowOutputFrames * subsamplingFactor;  // 3072

    ModelNames::Sortformer::ModelPrecision precision;
    std::int64_t overlapOutputFrames;

    OfflineSortformerConfig(ModelNames::Sortformer::ModelPrecision precision, std::int64_t overlapOutputFrames)
        : precision(precision), overlapOutputFrames(overlapOutputFrames) {}

    // fp16 with 100 shared output frames (8 s).
    static OfflineSortformerConfig offlineV2_1() { return {ModelNames::Sortformer::ModelPrecision::fp16, 100}; }

    // 0.08 s per output frame.
    static float frameDurationSeconds() {
        return static_cast<float>(subsamplingFactor) * static_cast<float>(melStride) / static_cast<float>(sampleRate);
    }

    bool operator==(const OfflineSortformerConfig&) const = default;
};

}  // namespace sonavox
