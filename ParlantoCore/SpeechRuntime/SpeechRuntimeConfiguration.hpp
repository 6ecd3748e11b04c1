#pragma once

#include <filesystem>
#include <optional>

#include "Sonavox/ParakeetEncoderPrecision.hpp"

namespace parlanto::core {

// Settings of the speech runtime.
struct SpeechRuntimeConfiguration {
    // Throws `std::invalid_argument` when `activitySilenceDuration` is not within [0, 1] or
    // `sdkWorkers` not within [1, 4].
    SpeechRuntimeConfiguration(std::filesystem::path modelDirectory, std::filesystem::path activityModelDirectory,
                               sonavox::ParakeetEncoderPrecision encoderPrecision, double activitySilenceDuration,
                               bool trimTrailingSilence, int sdkWorkers);

    // Of all audio; `prepare` refuses any other.
    int sampleRate = 16'000;
    // Longest audio accepted by `transcribe` and `reconcile` (20 minutes).
    int maxSessionSeconds = 1'200;
    // The Parakeet model set.
    std::filesystem::path modelDirectory;
    // The compiled voice activity model.
    std::filesystem::path activityModelDirectory;
    sonavox::ParakeetEncoderPrecision encoderPrecision;
    // Seconds of silence that end speech.
    double activitySilenceDuration;
    // Cut trailing silence before transcribing.
    bool trimTrailingSilence;
    // Parallel chunk workers of the engine.
    int sdkWorkers;
    bool dualDecodeArbitration = false;
    // Block length of `reconcile`; none means one pass up to 10 minutes, 60 s blocks beyond.
    std::optional<int> reconciliationBlockSeconds;
    // Context on each side of a reconciliation block.
    int reconciliationContextSeconds = 8;
};

}  // namespace parlanto::core
