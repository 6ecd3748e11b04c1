/*
 * Builds streaming configurations and derives frame counts from them. The constructor brings chunk
 * length, speaker cache length and update period into a consistent range, and the named presets go
 * through it by way of one helper that fills in the shared values. Sums and products of the
 * integer sizes use checked arithmetic that aborts the process instead of wrapping.
 */
#include "Sonavox/Diarizer/Sortformer/SortformerConfig.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace sonavox {
namespace {

using ModelNames::Sortformer::ModelPrecision;
using ModelNames::Sortformer::Variant;

// Configuration arithmetic never wraps: an overflow is a programming error.
[[noreturn]] void overflow() {
    std::fputs("SortformerConfig: integer overflow\n", stderr);
    std::abort();
}

// The builtin reports overflow instead of invoking the undefined behaviour of a signed `+`.
std::int64_t checkedAdd(std::int64_t a, std::int64_t b) {
    std::int64_t result = 0;
    if (__builtin_add_overflow(a, b, &result)) overflow();
    return result;
}

std::int64_t checkedMultiply(std::int64_t a, std::int64_t b) {
    std::int64_t result = 0;
    if (__builtin_mul_overflow(a, b, &result)) overflow();
    return result;
}

// Every preset shares the left context, the silence frames per speaker, the precision and the
// tuning values; they differ in the chunk geometry and the FIFO.
SortformerConfig preset(Variant variant, std::int64_t chunkLen, std::int64_t chunkRightContext, std::int64_t fifoLen,
                        std::int64_t spkcacheUpdatePeriod) {
    // The shared values are a left context of 1, a speaker cache of 188 frames and 3 silence
    // frames per speaker. The cache already exceeds its minimum of (3 + 1) * 4 = 16, so the
    // constructor leaves it at 188.
    return SortformerConfig(variant, ModelPrecision::fp16, chunkLen, 1, chunkRightContext, fifoLen, 188,
                            spkcacheUpdatePeriod, 0.2f, 3, 0.25f, 0.05f, 0.75f, 1.5f, 0.5f, false);
}

}  // namespace

SortformerConfig::SortformerConfig(std::optional<Variant> modelVariant, ModelPrecision precision,
                                   std::int64_t chunkLen, std::int64_t chunkLeftContext,
                                   std::int64_t chunkRightContext, std::int64_t fifoLen, std::int64_t spkcacheLen,
                                   std::int64_t spkcacheUpdatePeriod, float silenceThreshold,
                                   std::int64_t spkcacheSilFramesPerSpk, float predScoreThreshold,
                                   float scoresBoostLatest, float strongBoostRate, float weakBoostRate,
                                   float minPosScoresRate, bool debugMode)
    : precision(precision),
      chunkLen(std::max<std::int64_t>(chunkLen, 1)),
      chunkLeftContext(chunkLeftContext),
      chunkRightContext(chunkRightContext),
      fifoLen(fifoLen),
      spkcacheLen(std::max(spkcacheLen, checkedMultiply(checkedAdd(spkcacheSilFramesPerSpk, 1), numSpeakers))),
      spkcacheUpdatePeriod(0),
      spkcacheSilFramesPerSpk(spkcacheSilFramesPerSpk),
      debugMode(debugMode),
      silenceThreshold(silenceThreshold),
      predScoreThreshold(predScoreThreshold),
      scoresBoostLatest(scoresBoostLatest),
      strongBoostRate(strongBoostRate),
      weakBoostRate(weakBoostRate),
      minPosScoresRate(minPosScoresRate),
      modelVariant_(modelVariant) {
    // Set in the body through `this->` because the parameters hide the members, and the limits
    // need the chunk length already raised to 1 or more. With a period of 31, FIFO 40 and chunk 6
    // the result is max(min(31, 46), 6) = 31. The lower bound is applied last, so it wins if the
    // two limits conflict.
    this->spkcacheUpdatePeriod =
        std::max(std::min(spkcacheUpdatePeriod, checkedAdd(fifoLen, this->chunkLen)), this->chunkLen);
}

SortformerConfig SortformerConfig::default_() { return fastV2_1(); }

SortformerConfig SortformerConfig::fastV2() {
    // Built once on first use; callers get a copy, so changing its public fields does not alter
    // the preset.
    static const SortformerConfig config = preset(Variant::fastV2, 6, 7, 40, 31);
    return config;
}

SortformerConfig SortformerConfig::fastV2_1() {
    static const SortformerConfig config = preset(Variant::fastV2_1, 6, 7, 40, 31);
    return config;
}

SortformerConfig SortformerConfig::balancedV2() {
    static const SortformerConfig config = preset(Variant::balancedV2, 6, 7, 188, 144);
    return config;
}

SortformerConfig SortformerConfig::balancedV2_1() {
    static const SortformerConfig config = preset(Variant::balancedV2_1, 6, 7, 188, 144);
    return config;
}

SortformerConfig SortformerConfig::highContextV2() {
    // The period equals the chunk length of 340, which is the lower limit and below the upper one
    // of 40 + 340 = 380, so it passes unchanged.
    static const SortformerConfig config = preset(Variant::highContextV2, 340, 40, 40, 340);
    return config;
}

SortformerConfig SortformerConfig::highContextV2_1() {
    static const SortformerConfig config = preset(Variant::highContextV2_1, 340, 40, 40, 340);
    return config;
}

SortformerConfig SortformerConfig::efficientV2_1() {
    static const SortformerConfig config = preset(Variant::efficientV2_1, 25, 7, 40, 31);
    return config;
}

float SortformerConfig::frameDurationSeconds() const {
    // 8 * 160 / 16000 = 0.08. The casts come first, so the division is not an integer one.
    return static_cast<float>(subsamplingFactor) * static_cast<float>(melStride) / static_cast<float>(sampleRate);
}

std::int64_t SortformerConfig::chunkMelFrames() const {
    // For the fast presets (6 + 1 + 7) * 8 = 112 mel frames; for the high context ones (340 + 1 +
    // 40) * 8 = 3048.
    return checkedMultiply(checkedAdd(checkedAdd(chunkLen, chunkLeftContext), chunkRightContext), subsamplingFactor);
}

std::int64_t SortformerConfig::coreFrames() const { return checkedMultiply(subsamplingFactor, chunkLen); }

bool SortformerConfig::isCompatible(const SortformerConfig& other) const {
    // The chunk span is compared as a total, so 6 + 1 + 7 and 7 + 0 + 7 count as equal although
    // their cores differ. The V2 and V2_1 presets of one geometry are compatible here, yet unequal
    // under `==` because their variants differ.
    return chunkMelFrames() == other.chunkMelFrames() && fifoLen == other.fifoLen && spkcacheLen == other.spkcacheLen;
}

}  // namespace sonavox
