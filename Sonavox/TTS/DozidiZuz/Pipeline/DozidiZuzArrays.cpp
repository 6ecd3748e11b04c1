/*
 * Creates the zero-filled arrays handed to Core ML and moves numbers into and out of them as
 * 32-bit integers, 32-bit floats or 16-bit floats. Each builder first allocates through makeArray,
 * then checks the element count, and only then copies. Copies from another array use a block copy
 * or bulk conversion when both layouts are contiguous and the element type allows it, and
 * otherwise go element by element. readFloats makes the same choice on the way out, so
 * isContiguous decides whether raw memory may be read as one run.
 */
#include "Sonavox/TTS/DozidiZuz/Pipeline/DozidiZuzArrays.hpp"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "platform/Accelerate/Float16.hpp"
#include "platform/CoreML/MLModelError.hpp"
#include "platform/CoreML/MLMultiArray.hpp"
#include "platform/Foundation/Precondition.hpp"

namespace sonavox::DozidiZuzArrays {
namespace {

using platform::coreml::MLModelError;
using platform::coreml::MLMultiArray;
using platform::accelerate::Float16Bits;

// Zeroed bytes added after the last element; because of them even an array with no elements gets a
// real buffer.
constexpr std::size_t padding = 16384;
constexpr std::size_t alignment = 64;

// Has to run before the raw copies, which take their length from the source and would otherwise
// write beyond the shape's elements.
void requireCount(const Array& array, std::size_t count) {
    platform::foundation::precondition(static_cast<std::size_t>(array->count()) == count,
                                       "the shape's element count differs from the number of values");
}

// Element by element through logical indices, converting through a 32-bit float.
void genericCopy(const MLMultiArray& source, MLMultiArray& destination, std::int64_t count) {
    for (std::int64_t index = 0; index < count; ++index) {
        // Logical indices make this correct for strided layouts. The float step is exact for
        // integers only up to 2^24: 16777217 would arrive as 16777216.
        destination.set(index, static_cast<float>(source.get(index)));
    }
}

// Reinterprets the raw memory without checking it, so the caller must already have matched Element
// to the data type and established that the layout is contiguous.
template <typename Element>
std::span<const Element> elements(const MLMultiArray& array) {
    return {static_cast<const Element*>(array.dataPointer()), static_cast<std::size_t>(array.count())};
}

template <typename Element>
std::span<Element> elements(MLMultiArray& array) {
    return {static_cast<Element*>(array.dataPointer()), static_cast<std::size_t>(array.count())};
}

}  // namespace

Array makeArray(const std::vector<std::int64_t>& shape, DataType dataType) {
    const auto width = static_cast<std::int64_t>(platform::coreml::elementSize(dataType));
    const auto count = platform::coreml::elementCount(shape);
    std::int64_t bytes = 0;
    // Reserving room for padding and alignment in the limit keeps the two additions below from
    // overflowing.
    if (__builtin_mul_overflow(count, width, &bytes) ||
        bytes > std::numeric_limits<std::int64_t>::max() - static_cast<std::int64_t>(padding + alignment)) {
        throw MLModelError(MLModelError::Code::parameters,
                           "byte count of shape " + platform::coreml::shapeText(shape) + " overflows");
    }
    auto size = static_cast<std::size_t>(bytes) + padding;
    // aligned_alloc expects a multiple of the alignment. Three 32-bit floats need 12 + 16384 =
    // 16396 bytes, which is rounded up to 16448.
    size = (size + alignment - 1) / alignment * alignment;
    void* buffer = std::aligned_alloc(alignment, size);
    if (!buffer) throw std::bad_alloc();
    std::memset(buffer, 0, size);
    // The buffer is released by the deleter given here, and std::free is the match for
    // aligned_alloc.
    return std::make_shared<MLMultiArray>(buffer, shape, dataType, platform::coreml::contiguousStrides(shape),
                                          [](void* pointer) { std::free(pointer); });
}

Array int32Array(const std::vector<std::int64_t>& shape, std::span<const std::int32_t> values) {
    auto array = makeArray(shape, DataType::int32);
    requireCount(array, values.size());
    // An empty span may hold a null pointer, which memcpy must not receive even for zero bytes.
    if (!values.empty()) std::memcpy(array->dataPointer(), values.data(), values.size_bytes());
    return array;
}

Array float32Array(const std::vector<std::int64_t>& shape, std::span<const float> values) {
    auto array = makeArray(shape, DataType::float32);
    requireCount(array, values.size());
    if (!values.empty()) std::memcpy(array->dataPointer(), values.data(), values.size_bytes());
    return array;
}

Array float16Array(const std::vector<std::int64_t>& shape, std::span<const float> values) {
    auto array = makeArray(shape, DataType::float16);
    requireCount(array, values.size());
    platform::accelerate::convertFloatToFloat16(values, elements<Float16Bits>(*array));
    return array;
}

// The shape may differ from the source's as long as the element counts agree, so this also
// reshapes.
Array float16Array(const std::vector<std::int64_t>& shape, const MLMultiArray& source) {
    auto array = makeArray(shape, DataType::float16);
    requireCount(array, static_cast<std::size_t>(source.count()));
    if (!isContiguous(source) || !isContiguous(*array)) {
        genericCopy(source, *array, source.count());
    } else if (source.dataType() == DataType::float16) {
        if (source.count() > 0) std::memcpy(array->dataPointer(), source.dataPointer(), source.count() * 2);
    } else if (source.dataType() == DataType::float32) {
        platform::accelerate::convertFloatToFloat16(elements<float>(source), elements<Float16Bits>(*array));
    } else {
        genericCopy(source, *array, source.count());
    }
    return array;
}

Array float32Array(const std::vector<std::int64_t>& shape, const MLMultiArray& source) {
    auto array = makeArray(shape, DataType::float32);
    requireCount(array, static_cast<std::size_t>(source.count()));
    if (!isContiguous(source) || !isContiguous(*array)) {
        genericCopy(source, *array, source.count());
    } else if (source.dataType() == DataType::float32) {
        if (source.count() > 0) std::memcpy(array->dataPointer(), source.dataPointer(), source.count() * 4);
    } else if (source.dataType() == DataType::float16) {
        // Widening is exact, since a 32-bit float can represent every 16-bit float value.
        platform::accelerate::convertFloat16ToFloat(elements<Float16Bits>(source), elements<float>(*array));
    } else {
        genericCopy(source, *array, source.count());
    }
    return array;
}

// The values come out in logical index order whatever the strides, and an empty array gives an
// empty vector.
std::vector<float> readFloats(const MLMultiArray& array) {
    std::vector<float> values(static_cast<std::size_t>(array.count()));
    if (isContiguous(array) && array.dataType() == DataType::float32) {
        if (!values.empty()) std::memcpy(values.data(), array.dataPointer(), values.size() * sizeof(float));
    } else if (isContiguous(array) && array.dataType() == DataType::float16) {
        platform::accelerate::convertFloat16ToFloat(elements<Float16Bits>(array), values);
    } else {
        for (std::size_t index = 0; index < values.size(); ++index) {
            values[index] = static_cast<float>(array.get(static_cast<std::int64_t>(index)));
        }
    }
    return values;
}

// Walks from the last axis outwards, expecting each stride to equal the product of the sizes
// inside it. Shape 2×3 with strides 3, 1 passes; strides 4, 1 fail because the rows have gaps.
bool isContiguous(const MLMultiArray& array) {
    const auto& shape = array.shape();
    const auto& strides = array.strides();
    if (shape.size() != strides.size()) return false;
    std::int64_t expected = 1;
    for (std::size_t axis = shape.size(); axis-- > 0;) {
        // An axis with fewer than two entries is never stepped along, so its stride has no effect
        // and may hold any value.
        if (shape[axis] < 2) continue;
        if (strides[axis] != expected) return false;
        expected *= shape[axis];
    }
    return true;
}

}  // namespace sonavox::DozidiZuzArrays
