/*
 * Provides element-wise arithmetic, reductions and copies over float rows. Two routines are shaped
 * for vectorisation: dotProduct keeps several running sums, and logarithm runs a branch-free
 * polynomial over blocks, then repairs the values outside its domain. Routines taking several
 * spans check that the lengths agree before reading or writing; copyStrided works on raw pointers
 * and leaves their extent to the caller.
 */
#include "platform/Accelerate/VectorOperations.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/Foundation/Precondition.hpp"

namespace platform::accelerate {

namespace {

// Independent partial sums let the compiler keep one vector of sums instead of a serial chain.
constexpr std::size_t partialSums = 8;

// The natural logarithm of a positive, normal, finite float, in plain arithmetic that vectorises:
// x = m * 2^e with m in [sqrt(1/2), sqrt(2)), then a minimax polynomial for log(m) (within 1 ulp).
float logOfNormal(float x) {
    constexpr std::int32_t sqrtHalf = 0x3F3504F3;
    // Wrapping arithmetic: lanes holding values outside the domain are computed too, then replaced.
    const auto offset = static_cast<std::int32_t>(std::bit_cast<std::uint32_t>(x) - std::uint32_t{sqrtHalf});
    // The arithmetic shift rounds down, so inputs below sqrt(1/2) get a negative exponent. For x =
    // 8 the offset is 0x01CAFB0D, giving exponent 3 and a mantissa of exactly 1; for x = 0.5 it
    // gives -1 and again 1.
    const auto exponent = static_cast<float>(offset >> 23);
    // From here on m is the mantissa minus 1, roughly -0.293 to 0.414, which is the polynomial's
    // argument.
    const float m = std::bit_cast<float>((offset & 0x007FFFFF) + sqrtHalf) - 1.0f;
    const float z = m * m;
    float y = 7.0376836292e-2f;
    y = y * m - 1.1514610310e-1f;
    y = y * m + 1.1676998740e-1f;
    y = y * m - 1.2420140846e-1f;
    y = y * m + 1.4249322787e-1f;
    y = y * m - 1.6668057665e-1f;
    y = y * m + 2.0000714765e-1f;
    y = y * m - 2.4999993993e-1f;
    y = y * m + 3.3333331174e-1f;
    y = y * m * z;
    // Log 2 is split into 0.693359375 and a small negative correction. The first has few
    // significant bits, so its product with the exponent is exact; the correction joins the small
    // terms first, before the large ones could round it away.
    y += -2.12194440e-4f * exponent;
    y += -0.5f * z;
    return m + y + 0.693359375f * exponent;
}

// The single & evaluates both comparisons without a branch. NaN fails both, while zero, negatives,
// subnormals and infinities each fail one.
bool isPositiveNormal(float x) {
    return (x >= std::numeric_limits<float>::min()) & (x <= std::numeric_limits<float>::max());
}

}  // namespace

float dotProduct(std::span<const float> a, std::span<const float> b) {
    platform::foundation::precondition(a.size() == b.size(), "buffers of unequal lengths");
    const std::size_t n = a.size();
    std::size_t i = 0;
    float result = 0.0f;
    // Short rows (most of a mel filterbank's) skip the partial sums and their reduction.
    if (n >= partialSums) {
        float partial[partialSums] = {};
        // For n = 20 this consumes indices 0 to 15 in two rounds and leaves 16 to 19 to the scalar
        // loop.
        for (; i + partialSums <= n; i += partialSums) {
            for (std::size_t j = 0; j < partialSums; ++j) partial[j] += a[i + j] * b[i + j];
        }
        // Folds the upper half onto the lower, so 8 sums become 4, 2 and then 1 in partial[0].
        // Additions happen in a different order from a serial sum, so the last bits of the result
        // may differ.
        for (std::size_t width = partialSums / 2; width > 0; width /= 2) {
            for (std::size_t j = 0; j < width; ++j) partial[j] += partial[j + width];
        }
        result = partial[0];
    }
    for (; i < n; ++i) result += a[i] * b[i];
    return result;
}

void logarithm(std::span<const float> input, std::span<float> output) {
    platform::foundation::precondition(input.size() == output.size(), "buffers of unequal lengths");
    constexpr std::size_t block = 64;
    // Results wait here until the block is finished. If output is the same memory as input,
    // writing them directly would destroy the originals that the std::log pass still has to read.
    float values[block];
    for (std::size_t start = 0; start < input.size(); start += block) {
        const std::size_t n = std::min(block, input.size() - start);
        const float* in = input.data() + start;
        int special = 0;
        for (std::size_t i = 0; i < n; ++i) {
            values[i] = logOfNormal(in[i]);
            // The flag is gathered across the block without leaving the loop, so the slower second
            // pass runs only for blocks holding at least one value outside the polynomial's
            // domain.
            special |= isPositiveNormal(in[i]) ? 0 : 1;
        }
        if (special) {
            for (std::size_t i = 0; i < n; ++i) {
                if (!isPositiveNormal(in[i])) values[i] = std::log(in[i]);
            }
        }
        std::copy(values, values + n, output.data() + start);
    }
}

void multiplyScalar(std::span<const float> input, float scalar, std::span<float> output) {
    platform::foundation::precondition(input.size() == output.size(), "buffers of unequal lengths");
    for (std::size_t i = 0; i < input.size(); ++i) output[i] = input[i] * scalar;
}

void addScalar(std::span<const float> input, float scalar, std::span<float> output) {
    platform::foundation::precondition(input.size() == output.size(), "buffers of unequal lengths");
    for (std::size_t i = 0; i < input.size(); ++i) output[i] = input[i] + scalar;
}

void threshold(std::span<const float> input, float lowerBound, std::span<float> output) {
    platform::foundation::precondition(input.size() == output.size(), "buffers of unequal lengths");
    // NaN compares false with the bound and so takes the second arm.
    for (std::size_t i = 0; i < input.size(); ++i) output[i] = input[i] < lowerBound ? lowerBound : input[i];
}

void exponential(std::span<const float> input, std::span<float> output) {
    platform::foundation::precondition(input.size() == output.size(), "buffers of unequal lengths");
    for (std::size_t i = 0; i < input.size(); ++i) output[i] = std::exp(input[i]);
}

float sum(std::span<const float> input) {
    float result = 0.0f;
    // Adds strictly in row order with a single running sum, so rounding depends on the order of
    // the elements.
    for (float value : input) result += value;
    return result;
}

void clear(std::span<float> output) { std::fill(output.begin(), output.end(), 0.0f); }

void move(std::span<const float> input, std::span<float> output) {
    platform::foundation::precondition(input.size() == output.size(), "buffers of unequal lengths");
    // memmove allows the spans to overlap at any offset. The guard avoids passing it the pointer
    // of an empty span, which may be null.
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
    // Each index is read before it is written, so output may be a or b itself, but an overlap
    // shifted by some elements would read values already replaced.
    for (std::size_t i = 0; i < a.size(); ++i) output[i] = a[i] * scalar + b[i];
}

void copyStrided(std::int32_t count, const float* source, std::int32_t sourceStride, float* destination,
                 std::int32_t destinationStride) {
    if (sourceStride == 1 && destinationStride == 1) {
        // The count is tested before the cast because a negative one would become an enormous
        // size.
        if (count > 0) std::memmove(destination, source, static_cast<std::size_t>(count) * sizeof(float));
        return;
    }
    // The 64-bit index keeps the products from overflowing: element 100,000 at stride 50,000 is
    // offset 5,000,000,000. Unlike the contiguous case, elements are copied one by one in index
    // order, so overlapping ranges can read values already written.
    for (std::int64_t i = 0; i < count; ++i) destination[i * destinationStride] = source[i * sourceStride];
}

}  // namespace platform::accelerate
