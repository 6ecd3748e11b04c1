#pragma once

#include <cstdint>
#include <span>

namespace platform::accelerate {

// Vector routines over contiguous float rows. Outputs may alias inputs of the same length.
float dotProduct(std::span<const float> a, std::span<const float> b);
void multiplyScalar(std::span<const float> input, float scalar, std::span<float> output);
void addScalar(std::span<const float> input, float scalar, std::span<float> output);
// output[i] = input[i] below `lowerBound` ? lowerBound : input[i] (NaN stays NaN).
void threshold(std::span<const float> input, float lowerBound, std::span<float> output);
void exponential(std::span<const float> input, std::span<float> output);
// Natural logarithm, element-wise; zero, negative, subnormal, infinite and NaN inputs as std::log.
void logarithm(std::span<const float> input, std::span<float> output);
float sum(std::span<const float> input);
void clear(std::span<float> output);
void move(std::span<const float> input, std::span<float> output);
// Element-wise: output[i] = input[i]^2, a[i] + b[i], a[i] * b[i], and a[i] * scalar + b[i].
void square(std::span<const float> input, std::span<float> output);
void add(std::span<const float> a, std::span<const float> b, std::span<float> output);
void multiply(std::span<const float> a, std::span<const float> b, std::span<float> output);
void multiplyScalarAdd(std::span<const float> a, float scalar, std::span<const float> b, std::span<float> output);

// Strided copy, as BLAS's single-precision copy: element i goes from source[i * sourceStride]
// to destination[i * destinationStride]. A negative stride walks backwards from the pointer
// given (unlike BLAS, which then starts at the far end). Nothing for a count below 1.
void copyStrided(std::int32_t count, const float* source, std::int32_t sourceStride, float* destination,
                 std::int32_t destinationStride);

}  // namespace platform::accelerate
