/*
 * Produces repeatable Gaussian noise: a SplitMix64 generator feeds the Box-Muller transform, and
 * `state` carries the sequence from call to call.
 */
#include "Sonavox/TTS/StyleTTS2/Pipeline/Sampler/StyleTTS2NoiseSource.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/Foundation/Precondition.hpp"

namespace sonavox {

// Seed 0 yields the same sequence as the constant that replaces it.
StyleTTS2NoiseSource::StyleTTS2NoiseSource(std::uint64_t seed) : state(seed == 0 ? 0xDEADBEEFCAFEBABEULL : seed) {}

double StyleTTS2NoiseSource::nextUniform() {
    state += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    // Keeps the top 53 bits, so the result is at least 0 and below 1.
    return static_cast<double>(z >> 11) * 0x1.0p-53;
}

float StyleTTS2NoiseSource::nextGaussian() {
    constexpr double smallest = 0x1.0p-1022;
    // Keeps log(0) out. Each value uses two uniforms, so the order of calls decides the noise.
    const double u1 = std::max(nextUniform(), smallest);
    const double u2 = std::max(nextUniform(), smallest);
    return static_cast<float>(std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2));
}

std::vector<float> StyleTTS2NoiseSource::nextGaussianArray(std::int64_t count) {
    platform::foundation::precondition(count >= 0, "noise count must not be negative");
    std::vector<float> values(static_cast<std::size_t>(count));
    for (float& value : values) value = nextGaussian();
    return values;
}

}  // namespace sonavox
