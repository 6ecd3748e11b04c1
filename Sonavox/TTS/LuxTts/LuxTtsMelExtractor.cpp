/*
 * Turns mono audio into rows of log band energies by way of windowed spectra. The samples are
 * padded at both ends, then each hop is windowed, transformed, reduced to magnitudes and weighted
 * by the filterbank, one frame at a time. The two tables are function-local statics, built on
 * first use and only read afterwards, so extractors can share them. An extractor whose DFT setup
 * could not be made gives no frames, which a caller can't tell from audio that is too short.
 */
#include "Sonavox/TTS/LuxTts/LuxTtsMelExtractor.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/Accelerate/VectorOperations.hpp"

namespace sonavox {
namespace {

// A real signal's spectrum mirrors above the middle bin, so 1024 points leave 513 distinct bins, 0
// to 512.
constexpr std::int64_t bins = LuxTtsMelExtractor::nFFT / 2 + 1;
constexpr std::int64_t padding = LuxTtsMelExtractor::nFFT / 2;
constexpr float logFloor = 1e-7F;

double hertzToMel(double hertz) { return 2595.0 * std::log10(1.0 + hertz / 700.0); }
double melToHertz(double mel) { return 700.0 * (std::pow(10.0, mel / 2595.0) - 1.0); }

}  // namespace

const std::vector<float>& LuxTtsMelExtractor::hannWindow() {
    static const std::vector<float> window = [] {
        std::vector<float> values(static_cast<std::size_t>(nFFT));
        for (std::size_t i = 0; i < values.size(); ++i) {
            // Dividing by nFFT and not nFFT - 1 makes the window periodic: it is 0 at sample 0, 1
            // at sample 512, and would reach 0 again only at sample 1024.
            values[i] = 0.5F * (1.0F - std::cos(2.0F * std::numbers::pi_v<float> * static_cast<float>(i) /
                                                static_cast<float>(nFFT)));
        }
        return values;
    }();
    return window;
}

const std::vector<float>& LuxTtsMelExtractor::melFilterbankFlat() {
    static const std::vector<float> filterbank = [] {
        const double nyquist = static_cast<double>(sampleRate) / 2;
        const double melMax = hertzToMel(nyquist);
        std::vector<double> edges(static_cast<std::size_t>(nMels + 2));
        for (std::size_t i = 0; i < edges.size(); ++i) {
            // nMels + 2 edges, evenly spaced in mel, serve nMels overlapping triangles: band b
            // rises from edge b to b + 1 and falls to b + 2.
            edges[i] = melToHertz(melMax * static_cast<double>(i) / static_cast<double>(nMels + 1));
        }
        std::vector<float> weights(static_cast<std::size_t>(nMels * bins));
        for (std::int64_t b = 0; b < nMels; ++b) {
            const double lo = edges[static_cast<std::size_t>(b)];
            const double mid = edges[static_cast<std::size_t>(b + 1)];
            const double hi = edges[static_cast<std::size_t>(b + 2)];
            for (std::int64_t k = 0; k < bins; ++k) {
                const double f = nyquist * static_cast<double>(k) / static_cast<double>(bins - 1);
                // The lower of the two slopes is the triangle, 1 at mid and cut to 0 outside lo to
                // hi. Bins lie 12000 / 512 = 23.4375 Hz apart, so bin 256 is at 6000 Hz.
                const double weight = std::max(0.0, std::min((f - lo) / (mid - lo), (hi - f) / (hi - mid)));
                weights[static_cast<std::size_t>(b * bins + k)] = static_cast<float>(weight);
            }
        }
        return weights;
    }();
    return filterbank;
}

LuxTtsMelExtractor::LuxTtsMelExtractor()
    : fftSetup_(platform::accelerate::DFTSetup::makeForward(static_cast<std::size_t>(nFFT))) {}

std::vector<std::vector<float>> LuxTtsMelExtractor::extract(std::span<const float> audio) {
    const auto count = static_cast<std::int64_t>(audio.size());
    if (count < hop / 2 || !fftSetup_) return {};
    // Reflection about the edge samples, which are not repeated.
    std::vector<float> padded(static_cast<std::size_t>(count + 2 * padding));
    for (std::int64_t j = 0; j < padding; ++j) {
        // With enough samples j = 0 reads sample 512 and j = 511 reads sample 1. The clamps here
        // and below keep short audio in range: with 200 samples, j up to 313 repeats sample 199.
        padded[static_cast<std::size_t>(j)] = audio[static_cast<std::size_t>(std::min(padding - j, count - 1))];
        padded[static_cast<std::size_t>(padding + count + j)] =
            audio[static_cast<std::size_t>(std::max<std::int64_t>(0, count - 2 - j))];
    }
    std::copy(audio.begin(), audio.end(), padded.begin() + padding);

    const auto& window = hannWindow();
    const auto& filterbank = melFilterbankFlat();
    const auto length = static_cast<std::size_t>(nFFT);
    std::vector<float> real(length);
    std::vector<float> imaginary(length);
    const std::vector<float> zeros(length, 0.0F);
    std::vector<float> magnitudes(static_cast<std::size_t>(bins));
    std::vector<std::vector<float>> frames(static_cast<std::size_t>(frameCount(count)));
    for (std::size_t f = 0; f < frames.size(); ++f) {
        // The last frame always fits: it starts at most at count - 128, and the padded audio is
        // count + 1024 long.
        platform::accelerate::multiply(std::span<const float>(padded).subspan(f * static_cast<std::size_t>(hop), length),
                                       window, real);
        // The real part is overwritten in place and refilled by the next frame's windowing, while
        // the zero imaginary input must stay untouched.
        fftSetup_->execute(real, zeros, real, imaginary);
        for (std::size_t k = 0; k < magnitudes.size(); ++k) {
            magnitudes[k] = std::sqrt(real[k] * real[k] + imaginary[k] * imaginary[k]);
        }
        auto& mel = frames[f];
        mel.resize(static_cast<std::size_t>(nMels));
        for (std::size_t b = 0; b < mel.size(); ++b) {
            mel[b] = std::max(platform::accelerate::dotProduct(
                                  std::span<const float>(filterbank).subspan(b * magnitudes.size(), magnitudes.size()),
                                  magnitudes),
                              logFloor);
        }
        platform::accelerate::logarithm(mel, mel);
    }
    return frames;
}

}  // namespace sonavox
