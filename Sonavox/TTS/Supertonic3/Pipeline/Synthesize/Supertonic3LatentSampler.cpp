/*
 * Builds a batch of random starting values together with a mask of the positions that count. The
 * longest duration fixes one common length for the batch, the whole tensor is filled with noise,
 * and each shorter item is then zeroed past its own length. The random source is passed in, so a
 * caller with a repeatable source gets repeatable noise.
 */
#include "Sonavox/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3LatentSampler.hpp"

#include <algorithm>
#include <cmath>
#include <random>

namespace sonavox {
namespace {

std::int64_t samples(float duration, std::int64_t sampleRate) {
    return static_cast<std::int64_t>(duration * static_cast<float>(sampleRate));
}

// Integer division rounded up, for a positive chunkSize: 1000 samples in chunks of 300 give 1299 /
// 300 = 4, and 0 samples give 0.
std::int64_t chunksOf(std::int64_t length, std::int64_t chunkSize) { return (length + chunkSize - 1) / chunkSize; }

}  // namespace

Supertonic3LatentSampler::NoisyLatent Supertonic3LatentSampler::sampleNoisyLatent(
    const std::vector<float>& durations, std::int64_t sampleRate, std::int64_t baseChunkSize,
    std::int64_t chunkCompress, std::int64_t latentDim, const UniformSource& rng) {
    NoisyLatent result;
    const std::int64_t chunkSize = baseChunkSize * chunkCompress;
    result.batch = static_cast<std::int64_t>(durations.size());
    result.channels = latentDim * chunkCompress;
    const float longest = durations.empty() ? 0.0F : *std::ranges::max_element(durations);
    const std::int64_t longestSamples = samples(longest, sampleRate);
    // A longest duration of zero or less gives length 0, so no negative number reaches the
    // unsigned sizes below.
    result.length = longestSamples > 0 ? chunksOf(longestSamples, chunkSize) : 0;

    const auto rowLength = static_cast<std::size_t>(result.length);
    const auto itemSize = static_cast<std::size_t>(result.channels) * rowLength;
    result.noisyLatent.resize(static_cast<std::size_t>(result.batch) * itemSize);
    for (float& value : result.noisyLatent) {
        // Box-Muller transform. Separate statements fix the order of the two draws. The floor of
        // 0.0001 keeps the logarithm finite when u1 is 0 and limits values to about 4.29 in
        // magnitude.
        const float u1 = rng();
        const float u2 = rng();
        value = std::cos(6.283185F * u2) * std::sqrt(-2.0F * std::log(std::max(u1, 0.0001F)));
    }

    std::vector<std::int64_t> lengths;
    lengths.reserve(durations.size());
    for (const float duration : durations) lengths.push_back(chunksOf(samples(duration, sampleRate), chunkSize));
    result.latentMask = mask(lengths, result.length);
    // Zeroing comes after all draws, so padding uses up random values too. With lengths 4 and 2,
    // the second item keeps positions 0 and 1 in each channel and has 2 and 3 cleared.
    for (std::size_t item = 0; item < lengths.size(); ++item) {
        const auto own = static_cast<std::size_t>(std::clamp<std::int64_t>(lengths[item], 0, result.length));
        for (std::size_t channel = 0; channel < static_cast<std::size_t>(result.channels); ++channel) {
            auto* row = result.noisyLatent.data() + item * itemSize + channel * rowLength;
            std::fill(row + own, row + rowLength, 0.0F);
        }
    }
    return result;
}

std::vector<float> Supertonic3LatentSampler::mask(const std::vector<std::int64_t>& lengths, std::int64_t maxLen) {
    const auto width = static_cast<std::size_t>(std::max<std::int64_t>(maxLen, 0));
    std::vector<float> values(lengths.size() * width, 0.0F);
    for (std::size_t row = 0; row < lengths.size(); ++row) {
        const auto ones = static_cast<std::size_t>(std::clamp<std::int64_t>(lengths[row], 0, maxLen));
        std::fill_n(values.begin() + static_cast<std::ptrdiff_t>(row * width), ones, 1.0F);
    }
    return values;
}

Supertonic3LatentSampler::UniformSource Supertonic3LatentSampler::systemUniform() {
    return [] {
        // Each thread seeds its own generator once, on its first draw, so threads share no
        // generator state and need no lock.
        thread_local std::mt19937 generator{std::random_device{}()};
        // The top 24 bits: exactly representable, never 1.
        return static_cast<float>(generator() >> 8) * 0x1.0p-24F;
    };
}

}  // namespace sonavox
