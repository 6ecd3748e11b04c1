/*
 * Checks segmentation settings at construction and derives the silence threshold that belongs to a
 * speech threshold. The constructor stores the values first and then checks them one by one, so
 * the first bad one decides the exception's message and no object results.
 */
#include "Sonavox/VAD/VadSegmentationConfig.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

namespace sonavox {
namespace {

void require(bool valid, const char* field) {
    if (!valid) throw std::invalid_argument(std::string("VadSegmentationConfig: ") + field + " is out of range");
}

// NaN fails both comparisons, so it is rejected without a separate test.
bool isProbability(float value) { return value >= 0 && value <= 1; }

}  // namespace

VadSegmentationConfig::VadSegmentationConfig(double minSpeechDuration, double minSilenceDuration,
                                             double maxSpeechDuration, double speechPadding,
                                             float silenceThresholdForSplit, std::optional<float> negativeThreshold,
                                             float negativeThresholdOffset, double minSilenceAtMaxSpeech,
                                             bool useMaxPossibleSilenceAtMaxSpeech)
    : minSpeechDuration(minSpeechDuration),
      minSilenceDuration(minSilenceDuration),
      maxSpeechDuration(maxSpeechDuration),
      speechPadding(speechPadding),
      silenceThresholdForSplit(silenceThresholdForSplit),
      negativeThreshold(negativeThreshold),
      negativeThresholdOffset(negativeThresholdOffset),
      minSilenceAtMaxSpeech(minSilenceAtMaxSpeech),
      useMaxPossibleSilenceAtMaxSpeech(useMaxPossibleSilenceAtMaxSpeech) {
    require(minSpeechDuration >= 0 && std::isfinite(minSpeechDuration), "minSpeechDuration");
    require(minSilenceDuration >= 0 && std::isfinite(minSilenceDuration), "minSilenceDuration");
    require(maxSpeechDuration > 0, "maxSpeechDuration");
    require(speechPadding >= 0 && std::isfinite(speechPadding), "speechPadding");
    require(isProbability(silenceThresholdForSplit), "silenceThresholdForSplit");
    // An absent value is valid, and the short circuit keeps the empty optional from being
    // dereferenced.
    require(!negativeThreshold || isProbability(*negativeThreshold), "negativeThreshold");
    require(negativeThresholdOffset >= 0 && std::isfinite(negativeThresholdOffset), "negativeThresholdOffset");
    require(minSilenceAtMaxSpeech >= 0 && std::isfinite(minSilenceAtMaxSpeech), "minSilenceAtMaxSpeech");
}

// An explicit threshold wins and baseThreshold is then ignored. Otherwise 0.5 with an offset of
// 0.15 gives 0.35, while 0.1 would give -0.05 and is raised to 0.01, because no probability could
// fall below a threshold of zero or less.
float VadSegmentationConfig::effectiveNegativeThreshold(float baseThreshold) const {
    if (negativeThreshold) return *negativeThreshold;
    const float threshold = baseThreshold - negativeThresholdOffset;
    return threshold <= 0.01f ? 0.01f : threshold;
}

}  // namespace sonavox
