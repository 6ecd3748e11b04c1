#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace sonavox {

// The seeded generator behind every random draw of a synthesis call; the seed is the state.
struct SplitMix64 {
    std::uint64_t state;

    explicit SplitMix64(std::uint64_t seed) : state(seed) {}

    std::uint64_t next() {
        state += 0x9E3779B97F4A7C15ULL;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }

    // Uniform in [0, 1) from the top 53 bits.
    double nextDouble() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

    // Box-Muller from two uniforms, u1 floored so that its logarithm stays finite.
    double nextGaussian() {
        const double u1 = nextDouble();
        const double u2 = nextDouble();
        return std::sqrt(-2.0 * std::log(std::max(u1, 1e-12))) * std::cos(6.283185307179586 * u2);
    }
};

}  // namespace sonavox
