#pragma once

#include <cstdint>
#include <vector>

#include "Sonavox/ASR/Parakeet/Unified/UnifiedConfig.hpp"

namespace sonavox {

// How the offline manager covers a recording with overlapping windows of about 15 s: a window of
// 15 s cut to whole frames, an overlap of at most 2 s and half a window, cut to whole frames.
struct UnifiedBatchLayout {
    UnifiedConfig config;

    std::int64_t overlapSamples() const;
    // Window starts, ascending; window i ends at min(totalSamples, start + window). A further
    // window starts every stride while it reaches audio beyond its overlap with the previous one.
    std::vector<std::int64_t> chunkStarts(std::int64_t totalSamples) const;
};

}  // namespace sonavox
