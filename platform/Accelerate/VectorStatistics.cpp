/*
 * Reduces a float row to its mean square, by way of dotProduct, or to its peak magnitude.
 */
#include "platform/Accelerate/VectorStatistics.hpp"

#include <algorithm>
#include <cmath>

#include "platform/Accelerate/VectorOperations.hpp"

namespace platform::accelerate {

float meanSquare(std::span<const float> input) {
    if (input.empty()) return 0.0f;
    return dotProduct(input, input) / static_cast<float>(input.size());
}

float maximumMagnitude(std::span<const float> input) {
    float result = 0.0f;
    // std::max keeps its first argument when compared with NaN, so NaN values are skipped.
    for (float value : input) result = std::max(result, std::fabs(value));
    return result;
}

}  // namespace platform::accelerate
