/*
 * Computes a window's log-mel spectrogram, then standardises each band with the mean and deviation
 * of its valid frames only. The result is rearranged from frame-major to band-major order and
 * paired with the valid frame count for the encoder.
 */
#include "Sonavox/ASR/Parakeet/Unified/UnifiedMelExtractor.hpp"

#include <algorithm>
#include <cmath>

#include "Sonavox/Shared/AudioMelSpectrogram.hpp"
#include "platform/CoreML/MLMultiArray.hpp"

namespace sonavox {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

UnifiedMelExtractor UnifiedMelExtractor::make(std::int64_t nMels, std::int64_t windowSamples) {
    return {std::make_shared<AudioMelSpectrogram>(16000, static_cast<int>(nMels), 512, 160, 400, 0.97f, 1, 5.9604645e-8f,
                                                  AudioMelSpectrogram::LogFloorMode::additive, false),
            nMels, 160, windowSamples, windowSamples / 160 + 1};
}

std::pair<std::shared_ptr<MLMultiArray>, std::shared_ptr<MLMultiArray>> UnifiedMelExtractor::features(
    std::span<const float> window, std::int64_t validCount) const {
    auto flat = mel->computeFlatTransposed(window, 0, AudioMelSpectrogram::PaddingMode::center,
                                           static_cast<int>(totalFrames));
    // Counts whole hops only, so 16000 samples give 100 frames and a full 239360-sample window
    // gives 1496 of 1497. A negative count becomes zero, which skips standardisation.
    const std::int64_t validFrames = std::min(totalFrames, std::max<std::int64_t>(validCount, 0) / hopLength);
    auto melArray = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, nMels, totalFrames},
                                                   MLMultiArrayDataType::float32);
    float* out = melArray->data<float>();
    const float* in = flat.mel.data();
    if (validFrames >= 1) {
        // Sample variance divides by n - 1; a single frame divides by 1 instead of zero and comes
        // out as 0.
        const float divisor = static_cast<float>(validFrames > 1 ? validFrames - 1 : 1);
        for (std::int64_t m = 0; m < nMels; ++m) {
            float sum = 0;
            for (std::int64_t t = 0; t < validFrames; ++t) sum += in[t * nMels + m];
            const float mean = sum / static_cast<float>(validFrames);
            float squares = 0;
            for (std::int64_t t = 0; t < validFrames; ++t) {
                const float deviation = in[t * nMels + m] - mean;
                squares += deviation * deviation;
            }
            // The small addend keeps the division finite for a band that is constant over the
            // valid frames.
            const float deviation = std::sqrt(squares / divisor) + 1e-5f;
            float* row = out + m * totalFrames;
            for (std::int64_t t = 0; t < validFrames; ++t) row[t] = (in[t * nMels + m] - mean) / deviation;
        }
    }
    auto length = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::int32);
    length->set(0, static_cast<double>(validFrames));
    return {std::move(melArray), std::move(length)};
}

}  // namespace sonavox
