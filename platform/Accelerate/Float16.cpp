#include "platform/Accelerate/Float16.hpp"

#include <bit>
#include <vector>

#include "platform/Foundation/Precondition.hpp"

namespace platform::accelerate {
namespace {

// The widening of floatFromFloat16 without branches, so that loops over it vectorise: the
// exponent is rebased arithmetically, infinities and NaNs get the rest of the exponent range,
// and subnormals are normalised by one exact float subtraction.
inline float widened(Float16Bits half) {
    constexpr std::uint32_t exponentMask = 0x7C00u << 13;
    const std::uint32_t magnitude = static_cast<std::uint32_t>(half & 0x7FFFu) << 13;
    const std::uint32_t exponent = magnitude & exponentMask;
    std::uint32_t bits = magnitude + ((127u - 15u) << 23);
    bits += exponent == exponentMask ? (128u - 16u) << 23 : 0u;
    const float subnormal = std::bit_cast<float>(bits + (1u << 23)) - std::bit_cast<float>(113u << 23);
    bits = exponent == 0 ? std::bit_cast<std::uint32_t>(subnormal) : bits;
    return std::bit_cast<float>(bits | static_cast<std::uint32_t>(half & 0x8000u) << 16);
}

// The narrowing of float16FromFloat without branches, so that loops over it vectorise: normal halves rebias the exponent and
// round the 13 dropped bits to nearest even by one addition, subnormal halves come from one float
// addition that aligns the bits (rounding as the hardware does, to nearest even), and overflow,
// infinities and NaNs are picked last.
inline Float16Bits narrowed(float value) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const std::uint32_t sign = (bits >> 16) & 0x8000u;
    const std::uint32_t magnitude = bits & 0x7FFFFFFFu;
    const std::uint32_t odd = (magnitude >> 13) & 1u;
    const std::uint32_t normal = (magnitude - (112u << 23) + 0xFFFu + odd) >> 13;
    constexpr std::uint32_t alignment = 126u << 23;  // 0.5: one unit in its last place is 2^-24
    const std::uint32_t subnormal = std::bit_cast<std::uint32_t>(std::bit_cast<float>(magnitude) + std::bit_cast<float>(alignment)) - alignment;
    // Selections by masks (all ones or all zeros), which vectorise where branches would not.
    const std::uint32_t isNaN = 0u - static_cast<std::uint32_t>(magnitude > 0x7F800000u);
    const std::uint32_t special = 0x7C00u | (isNaN & (0x200u | ((magnitude >> 13) & 0x3FFu)));
    const std::uint32_t isSubnormal = 0u - static_cast<std::uint32_t>(magnitude < (113u << 23));
    const std::uint32_t isSpecial = 0u - static_cast<std::uint32_t>(magnitude >= (143u << 23));
    const std::uint32_t finite = (isSubnormal & subnormal) | (~isSubnormal & normal);
    return static_cast<Float16Bits>(sign | (isSpecial & special) | (~isSpecial & finite));
}

}  // namespace

Float16Bits float16FromFloat(float value) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const std::uint32_t sign = (bits >> 16) & 0x8000u;
    const std::uint32_t exponent = (bits >> 23) & 0xFFu;
    std::uint32_t mantissa = bits & 0x7FFFFFu;

    if (exponent == 0xFF) {  // infinity or NaN; a NaN keeps a non-zero (quiet) mantissa
        return static_cast<Float16Bits>(sign | 0x7C00u | (mantissa ? 0x200u | (mantissa >> 13) : 0u));
    }
    const int halfExponent = static_cast<int>(exponent) - 127 + 15;
    if (halfExponent >= 0x1F) return static_cast<Float16Bits>(sign | 0x7C00u);

    if (halfExponent <= 0) {  // subnormal half, or zero
        if (halfExponent < -10) return static_cast<Float16Bits>(sign);
        mantissa |= 0x800000u;
        const int shift = 14 - halfExponent;
        std::uint32_t half = mantissa >> shift;
        const std::uint32_t remainder = mantissa & ((1u << shift) - 1u);
        const std::uint32_t halfway = 1u << (shift - 1);
        if (remainder > halfway || (remainder == halfway && (half & 1u))) ++half;
        return static_cast<Float16Bits>(sign | half);
    }

    std::uint32_t half = (static_cast<std::uint32_t>(halfExponent) << 10) | (mantissa >> 13);
    const std::uint32_t remainder = mantissa & 0x1FFFu;
    if (remainder > 0x1000u || (remainder == 0x1000u && (half & 1u))) ++half;  // may carry into infinity
    return static_cast<Float16Bits>(sign | half);
}

float floatFromFloat16(Float16Bits bits) {
    const std::uint32_t sign = static_cast<std::uint32_t>(bits & 0x8000u) << 16;
    std::uint32_t exponent = (bits >> 10) & 0x1Fu;
    std::uint32_t mantissa = bits & 0x3FFu;

    if (exponent == 0x1F) return std::bit_cast<float>(sign | 0x7F800000u | (mantissa << 13));
    if (exponent == 0) {
        if (mantissa == 0) return std::bit_cast<float>(sign);
        exponent = 127 - 15 + 1;
        while ((mantissa & 0x400u) == 0) {
            mantissa <<= 1;
            --exponent;
        }
        mantissa &= 0x3FFu;
        return std::bit_cast<float>(sign | (exponent << 23) | (mantissa << 13));
    }
    return std::bit_cast<float>(sign | ((exponent + 127 - 15) << 23) | (mantissa << 13));
}

void convertFloatToFloat16(std::span<const float> input, std::span<Float16Bits> output) {
    platform::foundation::precondition(input.size() == output.size(), "buffers of unequal lengths");
    const float* const in = input.data();
    Float16Bits* const out = output.data();
    for (std::size_t i = 0; i < input.size(); ++i) out[i] = narrowed(in[i]);
}

void convertFloat16ToFloat(std::span<const Float16Bits> input, std::span<float> output) {
    platform::foundation::precondition(input.size() == output.size(), "buffers of unequal lengths");
    // One table of every half's value (256 KiB) serves long inputs: a load beats the arithmetic.
    if (input.size() >= 4096) {
        static const std::vector<float> table = [] {
            std::vector<float> values(0x10000);
            for (std::uint32_t bits = 0; bits < values.size(); ++bits) values[bits] = widened(static_cast<Float16Bits>(bits));
            return values;
        }();
        const Float16Bits* const in = input.data();
        float* const out = output.data();
        const float* const values = table.data();
        for (std::size_t i = 0; i < input.size(); ++i) out[i] = values[in[i]];
        return;
    }
    for (std::size_t i = 0; i < input.size(); ++i) output[i] = widened(input[i]);
}

}  // namespace platform::accelerate
