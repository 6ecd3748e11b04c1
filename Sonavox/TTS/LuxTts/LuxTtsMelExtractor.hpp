#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/Accelerate/DFT.hpp"

namespace sonavox {

// The log-mel frames of a 24 kHz prompt as the LuxTTS decoder conditions on them: reflection by
// 512 samples, 1024-sample frames every 256 samples under a periodic Hann window, DFT magnitudes
// through a 100-band HTK filterbank up to 12 kHz, floored at 1e-7, natural logarithm. The window
// and filterbank are built once per process; each extractor has its own DFT setup and serves one
// caller at a time.
class LuxTtsMelExtractor {
public:
    static constexpr std::int64_t nFFT = 1024;
    static constexpr std::int64_t hop = 256;
    static constexpr std::int64_t nMels = 100;
    static constexpr std::int64_t sampleRate = 24000;

    LuxTtsMelExtractor();

    // (sampleCount + 128) / 256 frames of 100 values; none below 128 samples.
    std::vector<std::vector<float>> extract(std::span<const float> audio);
    static std::int64_t frameCount(std::int64_t sampleCount) { return (sampleCount + hop / 2) / hop; }

    // The shared tables: 1024 window values; 100 × 513 filterbank weights, row-major by band.
    static const std::vector<float>& hannWindow();
    static const std::vector<float>& melFilterbankFlat();

private:
    std::optional<platform::accelerate::DFTSetup> fftSetup_;
};

}  // namespace sonavox
