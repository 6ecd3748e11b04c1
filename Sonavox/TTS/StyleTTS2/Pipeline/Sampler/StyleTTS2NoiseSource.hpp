#pragma once

#include <cstdint>
#include <vector>

namespace sonavox {

// Seeded Gaussian noise: SplitMix64 outputs through the cosine half of Box-Muller, two outputs
// per value. The same seed gives the same sequence on every machine.
struct StyleTTS2NoiseSource {
    std::uint64_t state;

    // Seed 0 stands for 0xDEADBEEFCAFEBABE.
    explicit StyleTTS2NoiseSource(std::uint64_t seed);

    float nextGaussian();
    // `count` values in order; a negative count is a caller's fault and fatal.
    std::vector<float> nextGaussianArray(std::int64_t count);

private:
    double nextUniform();
};

}  // namespace sonavox
