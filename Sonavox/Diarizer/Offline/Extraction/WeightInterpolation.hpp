#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace sonavox::WeightInterpolation {

// A precomputed linear resampling of `inputLength` values to `outputLength` positions (both at
// least 1: fatal otherwise), sampling at the centres of the output cells.
struct InterpolationCoefficients {
    InterpolationCoefficients(std::int64_t inputLength, std::int64_t outputLength);

    // `outputLength` values; an empty input gives none. Values the input lacks (a shorter input
    // than `inputLength`) count as 0.
    std::vector<float> interpolate(std::span<const float> input) const;

    std::vector<std::int64_t> lowerIndices;
    std::vector<std::int64_t> upperIndices;
    std::vector<float> lowerWeights;
    std::vector<float> upperWeights;
    std::int64_t maxUpperIndex = 0;
    std::int64_t outputLength = 0;
};

}  // namespace sonavox::WeightInterpolation
