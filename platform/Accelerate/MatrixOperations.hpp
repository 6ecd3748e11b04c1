#pragma once

#include <cstdint>
#include <span>

namespace platform::accelerate {

// Single-precision matrix product of row-major matrices, BLAS's sgemm with no transposition,
// scale 1 and no accumulation: c (m x n) = a (m x p) * b (p x n). Every dimension fits a signed
// 32-bit integer and every span holds exactly its matrix; `c` aliases neither input.
void matrixMultiply(std::span<const float> a, std::span<const float> b, std::span<float> c, std::int64_t m,
                    std::int64_t n, std::int64_t p);

// Transpose of a row-major rows x columns matrix: output[c * rows + r] = input[r * columns + c].
// Both spans hold rows x columns values and do not overlap.
void transpose(std::span<const float> input, std::span<float> output, std::int64_t rows, std::int64_t columns);

}  // namespace platform::accelerate
