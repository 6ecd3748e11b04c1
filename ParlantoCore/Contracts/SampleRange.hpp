#pragma once

#include <cstddef>

namespace parlanto::core {

// A half-open range of sample indices into a session's 16 kHz samples.
struct SampleRange {
    std::size_t lowerBound = 0;
    std::size_t upperBound = 0;

    bool operator==(const SampleRange&) const = default;
};

}  // namespace parlanto::core
