#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace sonavox {

// Random access to one channel of float samples, wherever they are held.
class AudioSampleSource {
public:
    virtual ~AudioSampleSource() = default;

    virtual std::int64_t sampleCount() const = 0;
    // Copies min(sampleCount - offset, count) samples from `offset` (a negative offset counts as 0) to the
    // start of `destination`, never more than it holds; nothing beyond them is written.
    virtual void copySamples(std::span<float> destination, std::int64_t offset, std::int64_t count) const = 0;
    // All the samples, where the source holds them in memory; empty where it does not.
    virtual std::span<const float> samplesInMemory() const { return {}; }

    // The samples in [offset, offset + count) clipped to the source: a view where they are in
    // memory, otherwise copied into `scratch`.
    std::span<const float> sampleRange(std::int64_t offset, std::int64_t count, std::vector<float>& scratch) const;
};

namespace detail {

// The copy rule shared by the sources, over `samples` as a whole.
void copySampleRange(std::span<const float> samples, std::span<float> destination, std::int64_t offset,
                     std::int64_t count);

}  // namespace detail
}  // namespace sonavox
