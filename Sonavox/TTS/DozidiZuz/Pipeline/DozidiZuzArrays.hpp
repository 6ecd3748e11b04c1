#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/CoreML/MLMultiArrayDataType.hpp"

namespace platform::coreml {
class MLMultiArray;
}

namespace sonavox {

// The arrays that feed the stage models: dense, row-major, 64-byte aligned, zero-filled, with
// 16,384 bytes of padding behind the elements, and bulk conversions between them.
namespace DozidiZuzArrays {

using Array = std::shared_ptr<platform::coreml::MLMultiArray>;
using DataType = platform::coreml::MLMultiArrayDataType;

// A zero-filled array over a buffer of its own; MLModelError when the element or byte count
// overflows.
Array makeArray(const std::vector<std::int64_t>& shape, DataType dataType);

// The builders require that the shape's element count equals the number of values (or the
// source's element count): a broken contract is fatal.
Array int32Array(const std::vector<std::int64_t>& shape, std::span<const std::int32_t> values);
Array float16Array(const std::vector<std::int64_t>& shape, std::span<const float> values);
Array float32Array(const std::vector<std::int64_t>& shape, std::span<const float> values);
Array float16Array(const std::vector<std::int64_t>& shape, const platform::coreml::MLMultiArray& source);
Array float32Array(const std::vector<std::int64_t>& shape, const platform::coreml::MLMultiArray& source);

// The elements in row-major index order, whatever the strides and data type.
std::vector<float> readFloats(const platform::coreml::MLMultiArray& array);

// Whether the strides are the row-major strides of the shape; axes of size 0 or 1 are not looked at.
bool isContiguous(const platform::coreml::MLMultiArray& array);

}  // namespace DozidiZuzArrays

}  // namespace sonavox
