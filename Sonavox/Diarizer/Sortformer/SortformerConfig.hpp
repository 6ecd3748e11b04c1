#pragma once

#include <cstdint>
#include <optional>

#include "Sonavox/ModelNames/SortformerModelNames.hpp"

namespace sonavox {

// Configuration of the streaming Sortformer diarizer. The public fields may be changed after
// construction; the constructor's adjustments apply only to the values it is given.
class SortformerConfig {
public:
    // Adjusts, in this order: a `chunkLen` below 1 becomes 1; `spkcacheLen` is raised to hold at least
    // `spkcacheSilFramesPerSpk` + 1 frames per speaker; `spkcacheUpdatePeriod` is limited to at most
    // `fifoLen` + `chunkLen`, then raised to at least `chunkLen`.
    SortformerConfig(std::optional<ModelNames::Sortformer::Variant> modelVariant,
                     ModelNames::Sortformer::ModelPrecision precision, std::int64_t chunkLen,
                     std::int64_t chunkLeftContext, std::int64_t chunkRightContext, std::int64_t fifoLen,
                     std::int64_t spkcacheLen, std::int64_t spkcacheUpdatePeriod, float silenceThreshold,
                     std::int64_t spkcacheSilFramesPerSpk, float predScoreThreshold, float scoresBoostLatest,
                     float strongBoostRate, float weakBoostRate, float minPosScoresRate, bool debugMode);

    static SortformerConfig default_();
    static SortformerConfig fastV2();
    static SortformerConfig fastV2_1();
    static SortformerConfig balancedV2();
    static SortformerConfig balancedV2_1();
    static SortformerConfig highContextV2();
    static SortformerConfig highContextV2_1();
    static SortformerConfig efficientV2_1();

    // The published model this configuration matches; none for a hand-made configuration.
    const std::optional<ModelNames::Sortformer::Variant>& modelVariant() const { return modelVariant_; }

    static constexpr std::int64_t numSpeakers = 4;
    // Width of one embedding frame of the pre-encoder output.
    static constexpr std::int64_t preEncoderDims = 512;
    // Mel frames per model output frame.
    static constexpr std::int64_t subsamplingFactor = 8;
    static constexpr std::int64_t sampleRate = 16000;
    static constexpr std::int64_t melWindow = 400;
    static constexpr std::int64_t melStride = 160;
    static constexpr std::int64_t melFeatures = 128;
    // Index the state updater gives disabled entries.
    static constexpr std::int64_t maxIndex = 99999;

    ModelNames::Sortformer::ModelPrecision precision;
    // Output frames in a chunk's core, and of left and right context fed with it.
    std::int64_t chunkLen;
    std::int64_t chunkLeftContext;
    std::int64_t chunkRightContext;
    // Capacities in frames of the FIFO of recent embeddings and of the speaker cache.
    std::int64_t fifoLen;
    std::int64_t spkcacheLen;
    // Frames moved from the FIFO into the speaker cache per update.
    std::int64_t spkcacheUpdatePeriod;
    // Silence frames kept per speaker when the speaker cache is compressed.
    std::int64_t spkcacheSilFramesPerSpk;
    bool debugMode;
    float silenceThreshold;
    float predScoreThreshold;
    float scoresBoostLatest;
    float strongBoostRate;
    float weakBoostRate;
    float minPosScoresRate;

    // Seconds per model output frame (0.08 s).
    float frameDurationSeconds() const;
    // Mel frames of a full chunk with both contexts.
    std::int64_t chunkMelFrames() const;
    // Mel frames of a chunk's core.
    std::int64_t coreFrames() const;

    // True when both configurations feed the model the same chunk span and hold equally long FIFO
    // and speaker cache; every other field is ignored.
    bool isCompatible(const SortformerConfig& other) const;

    friend bool operator==(const SortformerConfig&, const SortformerConfig&) = default;

private:
    std::optional<ModelNames::Sortformer::Variant> modelVariant_;
};

}  // namespace sonavox
