/*
 * Checks samples by length and loudness, and embeddings by finiteness and length. Audio problems
 * are collected so that a caller sees them together, while an embedding just passes or fails.
 */
#include "Sonavox/Diarizer/Segmentation/AudioValidation.hpp"

#include <algorithm>
#include <cmath>

namespace sonavox {
namespace {

constexpr float sampleRate = 16000;
constexpr float minimumDuration = 1.0f;
constexpr float minimumLevel = 0.01f;
constexpr float minimumEmbeddingLength = 0.1f;

// Summed in double: a float sum of hours of samples stops growing long before the end.
float rmsEnergy(std::span<const float> samples) {
    if (samples.empty()) return 0;
    double sum = 0;
    for (const float sample : samples) sum += static_cast<double>(sample) * sample;
    return static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size())));
}

}  // namespace

// The checks do not stop at the first failure: empty input has duration 0 and level 0 and so
// reports all three issues. Exactly 16000 samples make 1.0 s and pass the length check, 15999 do
// not.
AudioValidationResult AudioValidation::validateAudio(std::span<const float> samples) const {
    AudioValidationResult result;
    result.durationSeconds = static_cast<float>(samples.size()) / sampleRate;
    if (result.durationSeconds < minimumDuration) result.issues.push_back("Audio too short (minimum 1 second)");
    if (samples.empty()) result.issues.push_back("No audio data");
    if (rmsEnergy(samples) < minimumLevel) result.issues.push_back("Audio too quiet or silent");
    result.isValid = result.issues.empty();
    return result;
}

// An embedding close to zero has no usable direction: {0.03, 0.04} has length 0.05 and is
// rejected, {0.3, 0.4} has 0.5 and passes.
bool AudioValidation::validateEmbedding(std::span<const float> embedding) const {
    if (embedding.empty()) return false;
    if (!std::all_of(embedding.begin(), embedding.end(), [](float value) { return std::isfinite(value); })) {
        return false;
    }
    float energy = 0;
    for (const float value : embedding) energy += value * value;
    return std::sqrt(energy) > minimumEmbeddingLength;
}

}  // namespace sonavox
