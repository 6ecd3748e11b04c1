#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace platform::coreml {
class MLMultiArray;
}

namespace sonavox {

class AudioMelSpectrogram;

// The log-mel front end of the Nemotron streaming engines: 16 kHz, FFT 512, hop 160, a symmetric
// Hann window of 400, pre-emphasis 0.97 from a previous sample of 0, log(energy + 2^-24). Each
// call treats its samples as a segment of its own (continuity is the caller's mel cache). The
// spectrogram's scratch buffers are shared by copies: one extractor serves one call at a time.
struct NemotronMelExtractor {
    explicit NemotronMelExtractor(std::int64_t nMels);

    std::shared_ptr<AudioMelSpectrogram> mel;
    std::int64_t nMels;
    std::int64_t hopLength;

    // [1, nMels, frames] float32, bin-major; S > 0 samples give (S + 112) / 160 + 1 frames, none
    // give one zero frame.
    std::shared_ptr<platform::coreml::MLMultiArray> melSpectrogram(std::span<const float> samples) const;
};

}  // namespace sonavox
