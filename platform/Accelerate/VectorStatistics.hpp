#pragma once

#include <span>

namespace platform::accelerate {

// The mean of the squares of a float row, and its largest magnitude; 0 for an empty row.
float meanSquare(std::span<const float> input);
float maximumMagnitude(std::span<const float> input);

}  // namespace platform::accelerate
