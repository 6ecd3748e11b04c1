#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace sonavox {

// The starting latent of the flow: Gaussian noise sized by the predicted durations, and the mask
// of each item's real positions.
class Supertonic3LatentSampler {
public:
    // Uniform values in [0, 1).
    using UniformSource = std::function<float()>;

    struct NoisyLatent {
        // B x C x T values, batch, channel, position.
        std::vector<float> noisyLatent;
        // B x T values.
        std::vector<float> latentMask;
        std::int64_t batch = 0;
        std::int64_t channels = 0;
        std::int64_t length = 0;
    };

    Supertonic3LatentSampler() = delete;

    // One item per duration (seconds). T is the longest item's samples (duration x sample rate,
    // truncated) in chunks of `baseChunkSize` x `chunkCompress` samples, rounded up; C is
    // `latentDim` x `chunkCompress`. Values are drawn per element in order, u1 then u2, as
    // cos(2 pi u2) x sqrt(-2 ln max(u1, 0.0001)); an item's positions past its own length are 0.
    // The caller makes sure that every duration x sample rate is finite and fits 64 bits.
    static NoisyLatent sampleNoisyLatent(const std::vector<float>& durations, std::int64_t sampleRate,
                                         std::int64_t baseChunkSize, std::int64_t chunkCompress,
                                         std::int64_t latentDim, const UniformSource& rng = systemUniform());

    // lengths.size() rows of `maxLen` values, row i holding 1 in its first min(lengths[i], maxLen).
    static std::vector<float> mask(const std::vector<std::int64_t>& lengths, std::int64_t maxLen);

    // Single-precision values uniform in [0, 1) from the system's random generator: every call of
    // `sampleNoisyLatent` with it gives other noise.
    static UniformSource systemUniform();
};

}  // namespace sonavox
