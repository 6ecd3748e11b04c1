/*
 * Adapts a vector of floats to the sample source interface, copying ranges on request or exposing
 * the whole array as a view.
 */
#pragma once

#include <vector>

#include "Sonavox/Shared/AudioSampleSource.hpp"

namespace sonavox {

// Samples held in memory.
class ArrayAudioSampleSource : public AudioSampleSource {
public:
    explicit ArrayAudioSampleSource(std::vector<float> samples) : samples(std::move(samples)) {}

    std::int64_t sampleCount() const override { return static_cast<std::int64_t>(samples.size()); }
    void copySamples(std::span<float> destination, std::int64_t offset, std::int64_t count) const override {
        detail::copySampleRange(samples, destination, offset, count);
    }
    // The span views the vector's own storage, so resizing samples can invalidate it.
    std::span<const float> samplesInMemory() const override { return samples; }

    std::vector<float> samples;
};

}  // namespace sonavox
