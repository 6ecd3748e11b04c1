#pragma once

#include <cstdint>

namespace sonavox {

// Where two sequences overlap: a run of `length` elements starting at `leftStartIndex` in the
// first (left, previous) sequence and at `rightStartIndex` in the second (right, current) one.
struct SequenceMatch {
    std::int64_t leftStartIndex = 0;
    std::int64_t rightStartIndex = 0;
    std::int64_t length = 0;

    bool operator==(const SequenceMatch&) const = default;
};

}  // namespace sonavox
