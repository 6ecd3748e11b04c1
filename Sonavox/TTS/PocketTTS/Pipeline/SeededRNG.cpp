/*
 * Produces repeatable random words and shapes them into Gaussian noise. The seed fills four state
 * words that next advances; boundedDraw maps words evenly onto a range, and flowNoise turns pairs
 * of draws into normal values by the Box-Muller method. Order matters: one draw more or less
 * shifts all noise that follows.
 */
#include "Sonavox/TTS/PocketTTS/Pipeline/SeededRNG.hpp"

#include <bit>
#include <cmath>

namespace sonavox::PocketTtsSynthesizer {

SeededRNG::SeededRNG(std::uint64_t seed) {
    for (std::uint64_t k = 1; k <= 4; ++k) {
        auto z = seed + k * 0x9E3779B97F4A7C15ULL;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        state_[k - 1] = z ^ (z >> 31);
    }
}

std::uint64_t SeededRNG::next() {
    auto& s = state_;
    const auto result = std::rotl(s[1] * 5, 7) * 9;
    const auto t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = std::rotl(s[3], 45);
    return result;
}

std::uint32_t boundedDraw(RandomSource& source, std::uint32_t bound) {
    auto product = static_cast<std::uint64_t>(static_cast<std::uint32_t>(source.next())) * bound;
    if (static_cast<std::uint32_t>(product) < bound) {
        // This is 2^32 mod bound; for bound 10 it is 6, so low halves 0 to 5 are redrawn. A bound
        // of 0 never gets here and yields 0.
        const auto threshold = static_cast<std::uint32_t>((std::uint64_t{1} << 32) - bound) % bound;
        while (static_cast<std::uint32_t>(product) < threshold) {
            product = static_cast<std::uint64_t>(static_cast<std::uint32_t>(source.next())) * bound;
        }
    }
    return static_cast<std::uint32_t>(product >> 32);
}

std::array<float, 32> flowNoise(RandomSource& source, float temperature) {
    constexpr std::uint32_t steps = (1U << 24) + 1;
    const float scale = std::sqrt(temperature);
    const float unit = std::ldexp(1.0F, -24);
    const float smallest = std::ldexp(1.0F, -149);
    const float turn = 6.283185F;
    std::array<float, 32> noise{};
    for (auto& value : noise) {
        const auto k1 = boundedDraw(source, steps);
        const auto k2 = boundedDraw(source, steps);
        // The tiny addend keeps the logarithm finite when k1 is 0.
        const float u1 = static_cast<float>(k1) * unit + smallest;
        const float u2 = static_cast<float>(k2) * unit;
        value = scale * (std::sqrt(std::log(u1) * -2.0F) * std::cos(u2 * turn));
    }
    return noise;
}

}  // namespace sonavox::PocketTtsSynthesizer
