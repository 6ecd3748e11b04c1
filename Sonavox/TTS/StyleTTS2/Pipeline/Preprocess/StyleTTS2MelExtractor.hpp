#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/Accelerate/DFT.hpp"

namespace sonavox {

// The log-mel spectrogram of a reference recording: reflection-padded frames under a periodic
// Hann window centred in the DFT, the power spectrum through an HTK mel filterbank, then
// (ln(logEps + energy) - mean) / stdDeviation. Window, filterbank and DFT setup are made once.
// One extractor serves one caller at a time.
class StyleTTS2MelExtractor {
public:
    struct Result {
        // nMels x frames, band-major.
        std::vector<float> mel;
        std::int64_t frames = 0;
    };

    // The filterbank spans 0 Hz to half of `filterSampleRate`. A DFT length below 1, a window
    // longer than it, a hop or band count below 1 are caller faults and fatal.
    StyleTTS2MelExtractor(std::int64_t nFFT, std::int64_t winLength, std::int64_t hopLength, std::int64_t nMels,
                          std::int64_t filterSampleRate, float mean, float standardDeviation, float logEpsilon);

    Result compute(std::span<const float> audio);

    std::int64_t nFFT;
    std::int64_t winLength;
    std::int64_t hopLength;
    std::int64_t nMels;
    float mean;
    // The divisor of the normalisation (`std` is the C++ library's name).
    float stdDeviation;
    float logEps;
    // nFFT values: the Hann window of winLength centred in the DFT.
    std::vector<float> window;
    // nMels x nFreqBins, band-major.
    std::vector<float> melFilterbankFlat;
    std::int64_t nFreqBins;

private:
    platform::accelerate::DFTSetup fftSetup;
};

}  // namespace sonavox
