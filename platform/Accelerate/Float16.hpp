#pragma once

#include <cstdint>
#include <span>

namespace platform::accelerate {

// IEEE 754 half precision, held as its bit pattern.
using Float16Bits = std::uint16_t;

// Round to nearest even; overflow gives infinity, NaN stays NaN, subnormals are kept.
Float16Bits float16FromFloat(float value);
float floatFromFloat16(Float16Bits bits);

// Planar conversions of whole rows; input and output have the same length.
void convertFloatToFloat16(std::span<const float> input, std::span<Float16Bits> output);
void convertFloat16ToFloat(std::span<const Float16Bits> input, std::span<float> output);

}  // namespace platform::accelerate
