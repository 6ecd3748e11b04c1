/*
 * Turns flat settings into the nested configuration, checks it, and derives the window and step
 * lengths in samples. The two sample counts end the program when a product is out of range, so
 * validate() has to run before them on values that are not yet checked; it tests the same product
 * itself and throws instead. The speaker-count methods leave the object alone and return changed
 * copies.
 */
#include "Sonavox/Diarizer/Offline/Core/OfflineDiarizerConfig.hpp"

#include <algorithm>

#include "Sonavox/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "platform/Foundation/NumberDescription.hpp"
#include "platform/Foundation/Precondition.hpp"

namespace sonavox {

namespace {

using platform::foundation::description;

// 2^63: the first double a 64-bit signed count cannot hold.
constexpr double countLimit = 9223372036854775808.0;

// Kept as a double so that the range can be tested before any cast; converting an out-of-range
// double to an integer is undefined behaviour.
double windowProduct(const OfflineDiarizerConfig::Segmentation& segmentation) {
    return segmentation.windowDurationSeconds * static_cast<double>(segmentation.sampleRate);
}

// Both comparisons are false for NaN, so NaN does not fit, and neither does an infinity.
bool fitsCount(double value) { return value > -countLimit && value < countLimit; }

// Returns the error without throwing it, so a caller has to write the throw itself.
OfflineDiarizationError invalid(const std::string& text) { return OfflineDiarizationError::invalidConfiguration(text); }

}  // namespace

// Nothing is checked here: an out-of-range flat value is copied as it is and is refused only by
// validate().
OfflineDiarizerConfig OfflineDiarizerConfig::fromFlat(const FlatValues& values) {
    OfflineDiarizerConfig config;
    config.clustering.threshold = values.clusteringThreshold;
    config.clustering.warmStartFa = values.Fa;
    config.clustering.warmStartFb = values.Fb;
    config.segmentation.windowDurationSeconds = values.windowDuration;
    config.segmentation.sampleRate = values.sampleRate;
    config.segmentation.stepRatio = values.segmentationStepRatio;
    config.embedding.batchSize = values.embeddingBatchSize;
    config.embedding.excludeOverlap = values.embeddingExcludeOverlap;
    config.embedding.skipStrategy = values.embeddingSkipStrategy;
    config.embedding.minSegmentDurationSeconds = values.minSegmentDuration;
    config.postProcessing.minGapDurationSeconds = values.minGapDuration;
    config.postProcessing.exclusiveSegments = values.exclusiveSegments;
    config.segmentation.speechOnsetThreshold = values.speechOnsetThreshold;
    config.segmentation.speechOffsetThreshold = values.speechOffsetThreshold;
    config.segmentation.minDurationOn = values.segmentationMinDurationOn;
    config.segmentation.minDurationOff = values.segmentationMinDurationOff;
    config.vbx.maxIterations = values.maxVBxIterations;
    config.vbx.convergenceTolerance = values.convergenceTolerance;
    config.export_.embeddingsPath = values.embeddingExportPath;
    return config;
}

// The default 10.0 s at 16000 Hz gives 160000 samples.
std::int64_t OfflineDiarizerConfig::samplesPerWindow() const {
    const double product = windowProduct(segmentation);
    platform::foundation::precondition(fitsCount(product), "window length does not fit a 64-bit sample count");
    return static_cast<std::int64_t>(product);
}

// Works from the truncated window length, not from the seconds: the default ratio 0.2 of 160000
// samples gives 32000.
std::int64_t OfflineDiarizerConfig::samplesPerStep() const {
    const double product = segmentation.stepRatio * static_cast<double>(samplesPerWindow());
    platform::foundation::precondition(fitsCount(product), "window step does not fit a 64-bit sample count");
    // A tiny ratio can truncate to 0, as 0.000001 of 160000 samples (0.16) does. The floor of 1
    // keeps the window moving and lets callers divide by the step.
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(product));
}

void OfflineDiarizerConfig::validate() const {
    const double threshold = clustering.threshold;
    // The checks here negate the accepted range instead of naming the bad one. Written as
    // threshold <= 0 || threshold > 2, this one would let NaN pass.
    if (!(threshold > 0 && threshold <= 2)) {
        throw invalid("clustering.threshold must be within (0, 2], got " + description(threshold));
    }
    if (!(clustering.warmStartFa > 0 && clustering.warmStartFb > 0)) {
        throw invalid("clustering warm-start Fa/Fb must be positive (Fa=" + description(clustering.warmStartFa) +
                      ", Fb=" + description(clustering.warmStartFb) + ")");
    }
    const double window = segmentation.windowDurationSeconds;
    if (!(window > 0)) {
        throw invalid("segmentation.windowDurationSeconds must be positive, got " + description(window));
    }
    if (!(segmentation.sampleRate >= 1)) throw invalid("sampleRate must be positive");
    const double stepRatio = segmentation.stepRatio;
    if (!(stepRatio > 0 && stepRatio <= 1)) {
        throw invalid("segmentation.stepRatio must be within (0, 1], got " + description(stepRatio));
    }
    // The derived sample counts must exist (the step is never longer than the window).
    const std::string windowText =
        "segmentation window of " + description(window) + " s at " + std::to_string(segmentation.sampleRate) + " Hz";
    // Must come before the next check, because samplesPerWindow() is fatal for a product that does
    // not fit. An infinite window length is refused here too.
    if (!fitsCount(windowProduct(segmentation))) throw invalid(windowText + " does not fit a 64-bit sample count");
    // A positive window can still truncate to nothing: 0.00001 s at 16000 Hz is 0.16 samples,
    // hence 0.
    if (samplesPerWindow() < 1) throw invalid(windowText + " holds no whole sample");
    if (!(embedding.batchSize >= 1)) {
        throw OfflineDiarizationError::invalidBatchSize("embeddingBatchSize must be > 0");
    }
    if (!(embedding.batchSize <= 32)) {
        throw OfflineDiarizationError::invalidBatchSize("embeddingBatchSize must be <= 32 to fit PLDA batch limits");
    }
    if (!(vbx.maxIterations >= 1)) {
        throw invalid("maxVBxIterations must be > 0, got " + std::to_string(vbx.maxIterations));
    }
    if (!(vbx.convergenceTolerance > 0)) throw invalid("convergenceTolerance must be positive");
    // Zero is allowed for this and the other minimum durations below; only negative values and NaN
    // are refused.
    if (!(embedding.minSegmentDurationSeconds >= 0)) throw invalid("embedding.minSegmentDuration must be >= 0");
    if (!(postProcessing.minGapDurationSeconds >= 0)) throw invalid("minGapDuration must be >= 0");
    if (!(zeroVoteReembed.minDurationSeconds >= 0)) {
        throw invalid("zeroVoteReembed.minDurationSeconds must be >= 0, got " +
                      description(zeroVoteReembed.minDurationSeconds));
    }
    if (!(segmentation.minDurationOn >= 0)) throw invalid("segmentation.minDurationOn must be >= 0");
    if (!(segmentation.minDurationOff >= 0)) throw invalid("segmentation.minDurationOff must be >= 0");
    const float onset = segmentation.speechOnsetThreshold;
    if (!(onset >= 0 && onset <= 1)) {
        throw invalid("speechOnsetThreshold must be within [0, 1], got " + description(onset));
    }
    const float offset = segmentation.speechOffsetThreshold;
    // The onset is already known to be at most 1, so this bound covers the upper limit as well.
    // With an onset of 0.4, an offset of 0.5 is refused although it lies within [0, 1].
    if (!(offset >= 0 && offset <= onset)) {
        throw invalid("speechOffsetThreshold must be within [0, speechOnsetThreshold], got " + description(offset));
    }
}

// An empty bound leaves that side open; passing two empty bounds removes every speaker-count
// constraint, since the exact count is cleared as well.
OfflineDiarizerConfig OfflineDiarizerConfig::withSpeakers(std::optional<std::int64_t> min,
                                                          std::optional<std::int64_t> max) const {
    OfflineDiarizerConfig copy = *this;
    copy.clustering.minSpeakers = min;
    copy.clustering.maxSpeakers = max;
    copy.clustering.numSpeakers.reset();
    return copy;
}

OfflineDiarizerConfig OfflineDiarizerConfig::withSpeakersExactly(std::int64_t exactly) const {
    OfflineDiarizerConfig copy = *this;
    copy.clustering.numSpeakers = exactly;
    copy.clustering.minSpeakers.reset();
    copy.clustering.maxSpeakers.reset();
    return copy;
}

}  // namespace sonavox
