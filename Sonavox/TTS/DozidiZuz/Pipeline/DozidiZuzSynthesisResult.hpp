#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Sonavox/TTS/DozidiZuz/Pipeline/DozidiZuzStageTimings.hpp"

namespace sonavox {

// The outcome of one synthesis run: the audio and what produced it.
struct DozidiZuzSynthesisResult {
    // Mono audio in the model's output scale.
    std::vector<float> samples;
    int sampleRate = 0;
    // Token ids fed to the first stage, and how many.
    int encoderTokens = 0;
    // The sum of the predicted durations.
    int acousticFrames = 0;
    std::vector<std::int32_t> inputIds;
    // Frames per token after rounding and clamping.
    std::vector<std::int32_t> predictedDurations;
    // Filled in by callers that normalise text or know the phoneme string.
    std::optional<std::string> normalizedText;
    std::string phonemes;
    DozidiZuzStageTimings timings;

    double durationSeconds() const {
        return static_cast<double>(samples.size()) / static_cast<double>(sampleRate);
    }

    // The runs joined end to end: lists appended, counts and each timing summed, the first run's
    // rate (24000 for none); `normalizedText` nil and `phonemes` empty for the caller to set.
    static DozidiZuzSynthesisResult concatenating(const std::vector<DozidiZuzSynthesisResult>& results);
};

}  // namespace sonavox
