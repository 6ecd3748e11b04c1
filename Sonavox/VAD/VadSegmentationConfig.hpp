#pragma once

#include <optional>

namespace sonavox {

// Settings of speech segmentation; streaming reads the silence duration, the padding and the thresholds.
class VadSegmentationConfig {
public:
    VadSegmentationConfig() = default;
    // Throws std::invalid_argument for a value outside its valid range (any NaN included).
    VadSegmentationConfig(double minSpeechDuration, double minSilenceDuration, double maxSpeechDuration,
                          double speechPadding, float silenceThresholdForSplit, std::optional<float> negativeThreshold,
                          float negativeThresholdOffset, double minSilenceAtMaxSpeech,
                          bool useMaxPossibleSilenceAtMaxSpeech);

    static VadSegmentationConfig default_() { return {}; }

    // The silence threshold that goes with a speech threshold.
    float effectiveNegativeThreshold(float baseThreshold) const;

    // Seconds; shortest segment kept, before padding.
    double minSpeechDuration = 0.15;
    // Seconds of silence that end a segment.
    double minSilenceDuration = 0.75;
    // Seconds at which a segment is split; may be infinite.
    double maxSpeechDuration = 14.0;
    // Seconds added on both sides of every segment.
    double speechPadding = 0.1;
    // A pause whose lowest probability is at most this is a preferred split point.
    float silenceThresholdForSplit = 0.3f;
    std::optional<float> negativeThreshold;
    // Distance between the speech and silence thresholds.
    float negativeThresholdOffset = 0.15f;
    // Seconds a pause must exceed to be remembered as a split point.
    double minSilenceAtMaxSpeech = 0.098;
    // Without a preferred split point: split in the longest pause (true) or the latest (false).
    bool useMaxPossibleSilenceAtMaxSpeech = true;
};

}  // namespace sonavox
