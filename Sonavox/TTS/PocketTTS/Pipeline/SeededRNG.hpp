#pragma once

#include <array>
#include <cstdint>

namespace sonavox::PocketTtsSynthesizer {

// A source of 64-bit random words, as the noise of flow decoding draws them.
class RandomSource {
public:
    virtual ~RandomSource() = default;
    virtual std::uint64_t next() = 0;
};

// xoshiro256** seeded with the first four SplitMix64 outputs of its seed: the same seed gives the
// same words, and so the same speech, on every run.
class SeededRNG final : public RandomSource {
public:
    explicit SeededRNG(std::uint64_t seed);
    std::uint64_t next() override;

private:
    std::array<std::uint64_t, 4> state_;
};

// A uniform draw from 0 to bound - 1 by multiplication with rejection of the biased low products.
std::uint32_t boundedDraw(RandomSource& source, std::uint32_t bound);

// The 32 Gaussian noise values of one flow-decoding step, scaled by the square root of the
// temperature; 64 draws or more are taken even at temperature 0.
std::array<float, 32> flowNoise(RandomSource& source, float temperature);

}  // namespace sonavox::PocketTtsSynthesizer
