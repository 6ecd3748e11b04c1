/*
 * Computes normalised log-mel frames from audio samples. The constructor checks the sizes, then
 * builds the window, filterbank and DFT setup that `compute` reuses for each frame. `compute` pads
 * the signal by nFFT / 2 on both sides, steps through it by `hopLength`, and reduces each frame's
 * power spectrum to one value per band with a dot product. The tables are built from the
 * constructor's arguments, so changing a public size member afterwards puts them out of step with
 * it.
 */
#include "Sonavox/TTS/StyleTTS2/Pipeline/Preprocess/StyleTTS2MelExtractor.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/Accelerate/VectorOperations.hpp"
#include "platform/Foundation/Precondition.hpp"

namespace sonavox {
namespace {

using platform::foundation::precondition;

// Called while `nFFT`, the first member, is initialised, so bad sizes stop the program before a
// table is allocated or a division by them runs. A `winLength` of 0 passes and gives an all-zero
// window.
std::int64_t checkedLength(std::int64_t nFFT, std::int64_t winLength, std::int64_t hopLength, std::int64_t nMels) {
    precondition(nFFT >= 1 && winLength >= 0 && winLength <= nFFT && hopLength >= 1 && nMels >= 1,
                 "mel sizes out of range");
    return nFFT;
}

std::vector<float> paddedHannWindow(std::int64_t nFFT, std::int64_t winLength) {
    std::vector<float> window(static_cast<std::size_t>(nFFT), 0.0F);
    // With nFFT 2048 and winLength 1200 the window starts at 424 and leaves 424 zeros on each
    // side. An odd difference puts the extra zero at the end.
    const std::int64_t offset = (nFFT - winLength) / 2;
    for (std::int64_t i = 0; i < winLength; ++i) {
        // Dividing by winLength, not winLength - 1, makes the window periodic: length 4 gives 0,
        // 0.5, 1, 0.5.
        const float phase = 2.0F * std::numbers::pi_v<float> * static_cast<float>(i) / static_cast<float>(winLength);
        window[static_cast<std::size_t>(offset + i)] = 0.5F * (1.0F - std::cos(phase));
    }
    return window;
}

// 700 Hz maps to 2595 * log10(2), about 781 mel; `melToHertz` is the exact inverse formula.
float hertzToMel(float hertz) { return 2595.0F * std::log10(1.0F + hertz / 700.0F); }
float melToHertz(float mel) { return 700.0F * (std::pow(10.0F, mel / 2595.0F) - 1.0F); }

// HTK mel scale, triangles without area normalisation.
std::vector<float> melFilterbank(std::int64_t nMels, std::int64_t nFFT, float sampleRate, float fMin, float fMax) {
    // The spectrum of real input is symmetric, so the bins from 0 Hz to half the rate suffice:
    // 1025 for nFFT 2048.
    const std::int64_t bins = nFFT / 2 + 1;
    const float binWidth = sampleRate / static_cast<float>(nFFT);
    const float melMin = hertzToMel(fMin);
    const float melMax = hertzToMel(fMax);
    // Two more points than bands, evenly spaced in mel. Band m runs over points m, m + 1 and m +
    // 2, so its centre is the left edge of the next band.
    std::vector<float> points(static_cast<std::size_t>(nMels + 2));
    for (std::int64_t i = 0; i < nMels + 2; ++i) {
        points[static_cast<std::size_t>(i)] =
            melToHertz(melMin + (melMax - melMin) * static_cast<float>(i) / static_cast<float>(nMels + 1));
    }
    std::vector<float> filterbank(static_cast<std::size_t>(nMels * bins), 0.0F);
    for (std::int64_t m = 0; m < nMels; ++m) {
        const float left = points[static_cast<std::size_t>(m)];
        const float centre = points[static_cast<std::size_t>(m + 1)];
        const float right = points[static_cast<std::size_t>(m + 2)];
        for (std::int64_t j = 0; j < bins; ++j) {
            const float f = static_cast<float>(j) * binWidth;
            float weight = 0.0F;
            if (f < left || f > right) {
                weight = 0.0F;
            } else if (f <= centre) {
                // With edges 100, 200 and 400 Hz, both 150 Hz and 300 Hz weigh 0.5. The width
                // tests avoid dividing by zero when two points coincide.
                weight = centre - left > 0.0F ? (f - left) / (centre - left) : 0.0F;
            } else {
                weight = right - centre > 0.0F ? (right - f) / (right - centre) : 0.0F;
            }
            filterbank[static_cast<std::size_t>(m * bins + j)] = std::max(weight, 0.0F);
        }
    }
    return filterbank;
}

// Reflection about the edge samples, indices clamped so that short input repeats its ends.
std::vector<float> reflectPad(std::span<const float> x, std::int64_t p) {
    const auto n = static_cast<std::int64_t>(x.size());
    if (p == 0) return {x.begin(), x.end()};
    if (n == 0) return std::vector<float>(static_cast<std::size_t>(2 * p), 0.0F);
    std::vector<float> padded;
    padded.reserve(static_cast<std::size_t>(n + 2 * p));
    // The edge sample itself is not doubled: 1, 2, 3, 4 with p = 2 becomes 3, 2, 1, 2, 3, 4, 3, 2.
    // A single sample is simply repeated.
    for (std::int64_t i = p; i >= 1; --i) padded.push_back(x[static_cast<std::size_t>(std::min(i, n - 1))]);
    padded.insert(padded.end(), x.begin(), x.end());
    for (std::int64_t i = 0; i < p; ++i) padded.push_back(x[static_cast<std::size_t>(std::max<std::int64_t>(n - 2 - i, 0))]);
    return padded;
}

}  // namespace

StyleTTS2MelExtractor::StyleTTS2MelExtractor(std::int64_t nFFT, std::int64_t winLength, std::int64_t hopLength,
                                             std::int64_t nMels, std::int64_t filterSampleRate, float mean, float standardDeviation,
                                             float logEpsilon)
    : nFFT(checkedLength(nFFT, winLength, hopLength, nMels)),
      winLength(winLength),
      hopLength(hopLength),
      nMels(nMels),
      mean(mean),
      stdDeviation(standardDeviation),
      logEps(logEpsilon),
      window(paddedHannWindow(nFFT, winLength)),
      melFilterbankFlat(melFilterbank(nMels, nFFT, static_cast<float>(filterSampleRate), 0.0F,
                                      static_cast<float>(filterSampleRate) / 2.0F)),
      nFreqBins(nFFT / 2 + 1),
      fftSetup(*platform::accelerate::DFTSetup::makeForward(static_cast<std::size_t>(nFFT))) {}

StyleTTS2MelExtractor::Result StyleTTS2MelExtractor::compute(std::span<const float> audio) {
    const std::vector<float> padded = reflectPad(audio, nFFT / 2);
    const auto paddedLength = static_cast<std::int64_t>(padded.size());
    // Empty audio pads to 2 * (nFFT / 2) zeros. An even nFFT thus still yields one silent frame,
    // while an odd one falls a sample short and returns no frames.
    if (paddedLength < nFFT) return {};
    // 24,000 samples with nFFT 2048 and hop 300 pad to 26,048 and give 24,000 / 300 + 1 = 81
    // frames.
    const std::int64_t frames = (paddedLength - nFFT) / hopLength + 1;
    const auto length = static_cast<std::size_t>(nFFT);
    const auto bins = static_cast<std::size_t>(nFreqBins);
    std::vector<float> real(length);
    std::vector<float> imaginary(length);
    std::vector<float> zeros(length, 0.0F);
    std::vector<float> power(bins);
    Result result{std::vector<float>(static_cast<std::size_t>(nMels * frames)), frames};
    for (std::int64_t t = 0; t < frames; ++t) {
        platform::accelerate::multiply(std::span(padded).subspan(static_cast<std::size_t>(t * hopLength), length), window,
                                       real);
        // The real part is overwritten in place, but the imaginary output has its own buffer so
        // that `zeros` stays zero for the next frame.
        fftSetup.execute(real, zeros, real, imaginary);
        for (std::size_t k = 0; k < bins; ++k) power[k] = real[k] * real[k] + imaginary[k] * imaginary[k];
        for (std::int64_t m = 0; m < nMels; ++m) {
            const float energy =
                platform::accelerate::dotProduct(std::span(melFilterbankFlat).subspan(static_cast<std::size_t>(m) * bins, bins), power);
            // Frames of one band lie side by side: with 81 frames, band 2 at frame 5 is element
            // 167. A positive `logEps` keeps the logarithm finite when the energy is 0.
            result.mel[static_cast<std::size_t>(m * frames + t)] = (std::log(logEps + energy) - mean) / stdDeviation;
        }
    }
    return result;
}

}  // namespace sonavox
