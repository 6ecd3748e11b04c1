/*
 * Copies flat value lists into newly allocated Core ML multi-arrays and reads arrays back out as
 * floats. Both makers go through one template, which compares the number of values with the
 * product of the shape before it allocates or copies, so a mismatch ends in an error and not in a
 * copy past the end of a buffer.
 */
#include "Sonavox/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3MultiArray.hpp"

#include <cstring>
#include <limits>
#include <string>

#include "Sonavox/TTS/Supertonic3/Supertonic3Error.hpp"
#include "platform/CoreML/MLMultiArray.hpp"

namespace sonavox {
namespace {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

// The product of the dims, or -1 when a dim is negative or the product overflows.
std::int64_t product(const std::vector<std::int64_t>& shape) {
    std::int64_t count = 1;
    for (const std::int64_t dim : shape) {
        // The division tests the multiplication before it is done, because signed overflow is
        // undefined: with count 2^62 and dim 2, max / 2 is 2^62 - 1, so the result is -1. A zero
        // dim must skip the division.
        if (dim < 0 || (dim != 0 && count > std::numeric_limits<std::int64_t>::max() / dim)) return -1;
        count *= dim;
    }
    return count;
}

template <typename T>
std::shared_ptr<MLMultiArray> make(const std::vector<T>& values, const std::vector<std::int64_t>& shape,
                                   MLMultiArrayDataType dataType, const char* stage) {
    const std::int64_t count = product(shape);
    if (count < 0 || static_cast<std::uint64_t>(count) != values.size()) {
        throw Supertonic3Error::invalidTensorShape(
            stage, (count < 0 ? std::string("overflow") : std::to_string(count)) + " (shape " +
                       platform::coreml::shapeText(shape) + ")",
            std::to_string(values.size()));
    }
    auto array = std::make_shared<MLMultiArray>(shape, dataType);
    // The bytes are copied without conversion, so T must have the element format that dataType
    // names; the callers pair float with float32 and int32_t with int32.
    if (!values.empty()) std::memcpy(array->dataPointer(), values.data(), values.size() * sizeof(T));
    return array;
}

}  // namespace

std::shared_ptr<MLMultiArray> Supertonic3MultiArray::makeFloat32(const std::vector<float>& values,
                                                                 const std::vector<std::int64_t>& shape) {
    return make(values, shape, MLMultiArrayDataType::float32, "makeFloat32");
}

std::shared_ptr<MLMultiArray> Supertonic3MultiArray::makeInt32(const std::vector<std::int32_t>& values,
                                                               const std::vector<std::int64_t>& shape) {
    return make(values, shape, MLMultiArrayDataType::int32, "makeInt32");
}

std::vector<float> Supertonic3MultiArray::extractFloats(const MLMultiArray& array) { return array.floats(); }

}  // namespace sonavox
