/*
 * Plans window starts on whole-frame boundaries, so callers can turn a start into a frame index
 * without remainder.
 */
#include "Sonavox/ASR/Parakeet/Unified/UnifiedBatchLayout.hpp"

#include <algorithm>

namespace sonavox {
namespace {

std::int64_t windowSpan(const UnifiedConfig& config) {
    return (15 * config.sampleRate / config.frameSamples) * config.frameSamples;
}

}  // namespace

std::int64_t UnifiedBatchLayout::overlapSamples() const {
    return (std::min(windowSpan(config) / 2, 2 * config.sampleRate) / config.frameSamples) * config.frameSamples;
}

std::vector<std::int64_t> UnifiedBatchLayout::chunkStarts(std::int64_t totalSamples) const {
    if (totalSamples < 1) return {};
    const std::int64_t overlap = overlapSamples();
    const std::int64_t stride = windowSpan(config) - overlap;
    std::vector<std::int64_t> starts{0};
    if (stride >= totalSamples) return starts;
    for (std::int64_t start = stride; start < totalSamples; start += stride) {
        // At 16000 Hz with 1280-sample frames, stride is 207360 and overlap 32000: 239360 samples
        // need one window, one sample more adds a second.
        if (start + overlap < totalSamples) starts.push_back(start);
    }
    return starts;
}

}  // namespace sonavox
