#pragma once

#include <span>

#include "Sonavox/Diarizer/Core/AudioValidationResult.hpp"

namespace sonavox {

// Plausibility checks of audio and speaker embeddings for the segmentation-and-embedding
// diarizer. Durations assume 16 kHz whatever the audio's real rate.
struct AudioValidation {
    // At least 1 s, some samples, and a root-mean-square level of at least 0.01; the issues in
    // that order: "Audio too short (minimum 1 second)", "No audio data", "Audio too quiet or silent".
    AudioValidationResult validateAudio(std::span<const float> samples) const;
    // Not empty, every value finite, and a Euclidean length above 0.1.
    bool validateEmbedding(std::span<const float> embedding) const;
};

}  // namespace sonavox
