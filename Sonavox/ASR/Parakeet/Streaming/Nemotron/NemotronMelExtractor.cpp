/*
 * Turns 16 kHz samples into the log-mel tensor the encoder takes, by computing a frame-major
 * spectrogram and reordering it to bin-major in a new array.
 */
#include "Sonavox/ASR/Parakeet/Streaming/Nemotron/NemotronMelExtractor.hpp"

#include "Sonavox/Shared/AudioMelSpectrogram.hpp"
#include "platform/CoreML/MLMultiArray.hpp"

namespace sonavox {

// The 160 passed as hop must stay equal to hopLength, which is set separately.
NemotronMelExtractor::NemotronMelExtractor(std::int64_t nMels)
    : mel(std::make_shared<AudioMelSpectrogram>(16000, static_cast<int>(nMels), 512, 160, 400, 0.97f, 1, 5.9604645e-8f,
                                                AudioMelSpectrogram::LogFloorMode::additive, false)),
      nMels(nMels),
      hopLength(160) {}

std::shared_ptr<platform::coreml::MLMultiArray> NemotronMelExtractor::melSpectrogram(std::span<const float> samples) const {
    const auto flat = mel->computeFlatTransposed(samples, 0, AudioMelSpectrogram::PaddingMode::center);
    const std::int64_t frames = flat.numFrames;
    auto array = std::make_shared<platform::coreml::MLMultiArray>(std::vector<std::int64_t>{1, nMels, frames},
                                                                  platform::coreml::MLMultiArrayDataType::float32);
    float* out = array->data<float>();
    const float* in = flat.mel.data();
    for (std::int64_t t = 0; t < frames; ++t) {
        // Input holds the bins of one frame together, output the frames of one bin. With 128 bins
        // and 3 frames, bin 2 of frame 1 moves from index 130 to 7.
        for (std::int64_t m = 0; m < nMels; ++m) out[m * frames + t] = in[t * nMels + m];
    }
    return array;
}

}  // namespace sonavox
