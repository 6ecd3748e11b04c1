#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <utility>

namespace platform::coreml {
class MLMultiArray;
}

namespace sonavox {

class AudioMelSpectrogram;

// The unified models' front end: the log-mel of a whole window (16 kHz, FFT 512, hop 160, a
// symmetric Hann window of 400, pre-emphasis 0.97, log(energy + 2^-24)), standardised per band
// over the frames that hold real audio and zero on the padding, channels first. The spectrogram's
// scratch buffers are shared by copies: one extractor serves one call at a time.
struct UnifiedMelExtractor {
    std::shared_ptr<AudioMelSpectrogram> mel;
    std::int64_t nMels;
    std::int64_t hopLength;
    std::int64_t windowSamples;
    std::int64_t totalFrames;

    // Built as both unified managers build it, for windows of `windowSamples`.
    static UnifiedMelExtractor make(std::int64_t nMels, std::int64_t windowSamples);

    // ("mel" [1, nMels, totalFrames] float32, "mel_length" [1] int32) of a window of exactly
    // `windowSamples` samples whose first `validCount` are real audio.
    std::pair<std::shared_ptr<platform::coreml::MLMultiArray>, std::shared_ptr<platform::coreml::MLMultiArray>> features(
        std::span<const float> window, std::int64_t validCount) const;
};

}  // namespace sonavox
