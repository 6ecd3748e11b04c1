#include "platform/Accelerate/VectorOperations.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/Foundation/Precondition.hpp"

namespace platform::accelerate {

float dotProduct(std::span<const float> a, std::span<const float> b) {
    platform::foundation::precondition(a.size() == b.size(), "buffers of unequal lengths");
    float result = 0.0f;
    for (std::size_t i = 0; i < a.size(); ++i) result += a[i] * b[i];
    return result;
}

void multiplyScalar(std::span<const float> input, float scalar, std::span<float> output) {
    platform::foundation::precondition(input.size() == output.size(), "buffers of unequal lengths");
    for (std::size_t i = 0; i < input.size(); ++i) output[i] = input[i] * scalar;
}

void addScalar(std::span<const float> input, float scalar, std::span<float> output) {
    platform::foundation::precondition(input.size() == output.size(), "buffers of unequal lengths");
    for (std::size_t i = 0; i < input.size(); ++i) output[i] = input[i] + scalar;
}

void exponential(std::span<const float> input, std::span<float> output) {
    platform::foundation::precondition(input.size() == output.size(), "buffers of unequal lengths");
    for (std::size_t i = 0; i < input.size(); ++i) output[i] = std::exp(input[i]);
}

float sum(std::span<const float> input) {
    float result = 0.0f;
    for (float value : input) result += value;
    return result;
}

void clear(std::span<float> output) { std::fill(output.begin(), output.end(), 0.0f); }

void move(std::span<const float> input, std::span<float> output) {
    platform::foundation::precondition(input.size() == output.size(), "buffers of unequal lengths");
    if (!input.empty()) std::memmove(output.data(), input.data(), input.size_bytes());
}

void square(std::span<const float> input, std::span<float> output) {
    platform::foundation::precondition(input.size() == output.size(), "buffers of unequal lengths");
    for (std::size_t i = 0; i < input.size(); ++i) output[i] = input[i] * input[i];
}

void add(std::span<const float> a, std::span<const float> b, std::span<float> output) {
    platform::foundation::precondition(a.size() == b.size() && a.size() == output.size(), "buffers of unequal lengths");
    for (std::size_t i = 0; i < a.size(); ++i) output[i] = a[i] + b[i];
}

void multiply(std::span<const float> a, std::span<const float> b, std::span<float> output) {
    platform::foundation::precondition(a.size() == b.size() && a.size() == output.size(), "buffers of unequal lengths");
    for (std::size_t i = 0; i < a.size(); ++i) output[i] = a[i] * b[i];
}

void multiplyScalarAdd(std::span<const float> a, float scalar, std::span<const float> b, std::span<float> output) {
    platform::foundation::precondition(a.size() == b.size() && a.size() == output.size(), "buffers of unequal lengths");
    for (std::size_t i = 0; i < a.size(); ++i) output[i] = a[i] * scalar + b[i];
}

void copyStrided(std::int32_t count, const float* source, std::int32_t sourceStride, float* destination,
                 std::int32_t destinationStride) {
    if (sourceStride == 1 && destinationStride == 1) {
        if (count > 0) std::memmove(destination, source, static_cast<std::size_t>(count) * sizeof(float));
        return;
    }
    for (std::int64_t i = 0; i < count; ++i) destination[i * destinationStride] = source[i * sourceStride];
}

}  // namespace platform::accelerate
