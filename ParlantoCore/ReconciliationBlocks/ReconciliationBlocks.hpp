#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "ParlantoCore/Contracts/SampleRange.hpp"

namespace parlanto::core {

// Cuts a long recording into blocks of about a core length for a second decode: each cut moves to
// the quiet moment nearest its nominal place within five seconds, and each block decodes some
// context on both sides of the samples it commits.
class ReconciliationBlocks {
public:
    using Range = SampleRange;
    struct Block {
        // The samples to decode: the commit range widened by the context, clipped to the recording.
        Range audio;
        // The samples whose words this block contributes.
        Range commit;
        bool operator==(const Block&) const = default;
    };

    // `coreSeconds` from 30 to 120 and `contextSeconds` from 2 to 10 (the caller checks them).
    // The commit ranges follow each other from 0 to the end without gap or overlap.
    static std::vector<Block> plan(std::span<const float> samples, int coreSeconds, int contextSeconds);
};

}  // namespace parlanto::core
