/*
 * Builds triangular filters that weigh FFT bins into mel bands. The band edges are spaced evenly
 * in mels and turned back into hertz, and each band takes three neighbouring edges as its start,
 * peak and end. A band therefore starts where the one before it peaks.
 */
#include "Sonavox/Shared/SlaneyMelFilterbank.hpp"

#include <algorithm>
#include <cmath>

namespace sonavox {
namespace {

constexpr float frequencyStep = 200.0f / 3.0f;
constexpr float minLogHz = 1000.0f;
// 1000 Hz is mel 15, where the linear and logarithmic parts meet; above it 27 mels multiply the
// frequency by 6.4, so mel 42 is 6400 Hz.
constexpr float minLogMel = minLogHz / frequencyStep;
const float logStep = std::log(6.4f) / 27.0f;
// Edges closer than this count as one point, so a degenerate band has finite weights.
constexpr float edgeFloor = 1e-10f;

float hzToMel(float frequency) {
    return frequency < minLogHz ? frequency / frequencyStep : minLogMel + std::log(frequency / minLogHz) / logStep;
}

float melToHz(float mel) { return mel >= minLogMel ? minLogHz * std::exp((mel - minLogMel) * logStep) : mel * frequencyStep; }

float floored(float value) { return std::max(value, edgeFloor); }

}  // namespace

std::vector<std::vector<float>> slaneyMelFilterbank(int sampleRate, int nFFT, int nMels, float fMin, float fMax) {
    const auto bins = static_cast<std::size_t>(nFFT / 2 + 1);
    const auto bands = static_cast<std::size_t>(std::max(nMels, 0));
    const float lowMel = hzToMel(fMin);
    const float highMel = hzToMel(fMax);
    // Two more edges than bands: 80 bands need 82.
    std::vector<float> edges(bands + 2);
    for (std::size_t j = 0; j < edges.size(); ++j) {
        edges[j] = melToHz(lowMel + static_cast<float>(j) * (highMel - lowMel) / static_cast<float>(bands + 1));
    }
    std::vector<std::vector<float>> filters(bands, std::vector<float>(bins, 0.0f));
    for (std::size_t band = 0; band < bands; ++band) {
        const float lower = edges[band];
        const float centre = edges[band + 1];
        const float upper = edges[band + 2];
        const float width = upper - lower;
        // A triangle of height 2 / width has area 1: a band 200 Hz wide peaks near 0.01. A band of
        // almost no width gets 2 / 1e-10 instead.
        const float normalisation = width <= edgeFloor ? 2e10f : 2.0f / width;
        for (std::size_t k = 0; k < bins; ++k) {
            // At 16000 Hz and 400 points, bin 3 lies at 120 Hz.
            const float frequency = static_cast<float>(sampleRate) * static_cast<float>(k) / static_cast<float>(nFFT);
            if (frequency < lower || frequency > upper) continue;
            const float weight = frequency <= centre ? (frequency - lower) / floored(centre - lower)
                                                     : (upper - frequency) / floored(upper - centre);
            filters[band][k] = weight * normalisation;
        }
    }
    return filters;
}

}  // namespace sonavox
