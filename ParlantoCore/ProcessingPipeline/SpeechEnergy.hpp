#pragma once

#include <cmath>
#include <cstddef>
#include <span>

namespace parlanto::core {

// The energy rule for speech where no voice-activity model decides: 10 ms frames of 16 kHz audio,
// a frame whose RMS reaches `loudRMS` taken for speech.
struct SpeechEnergy {
    static constexpr std::size_t frameSamples = 160;
    static constexpr float loudRMS = 0.012f;

    // `frame`: `frameSamples` samples.
    static bool isLoud(std::span<const float> frame) {
        float sum = 0;
        for (const float sample : frame) sum += sample * sample;
        return std::sqrt(sum / static_cast<float>(frame.size())) >= loudRMS;
    }
};

}  // namespace parlanto::core
