/*
 * Copies flat lists into newly allocated model arrays and reads model arrays back as float lists.
 * Both typed makers go through one template that compares the value count with the shape before it
 * allocates. Reading back converts contiguous half-precision data in one call and leaves other
 * layouts and types to the array's own reader.
 */
#include "Sonavox/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2MultiArray.hpp"

#include <cstring>
#include <string>

#include "Sonavox/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "platform/Accelerate/Float16.hpp"
#include "platform/CoreML/MLMultiArray.hpp"

namespace sonavox::StyleTTS2MultiArray {
namespace {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

// The values are copied as raw bytes, so T and `dataType` must describe the same element; the two
// callers below pair float with float32 and int32_t with int32.
template <typename T>
std::shared_ptr<MLMultiArray> make(const char* stage, std::span<const T> values, const std::vector<std::int64_t>& shape,
                                   MLMultiArrayDataType dataType) {
    const std::int64_t count = platform::coreml::elementCount(shape);
    if (count != static_cast<std::int64_t>(values.size())) {
        throw StyleTTS2Error::invalidTensorShape(stage, platform::coreml::shapeText(shape) + " = " +
                                                            std::to_string(count) + " values",
                                                 std::to_string(values.size()) + " values");
    }
    auto array = std::make_shared<MLMultiArray>(shape, dataType);
    // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!values.empty()) std::memcpy(array->dataPointer(), values.data(), values.size_bytes());
    return array;
}

}  // namespace

std::shared_ptr<MLMultiArray> makeFloat32(std::span<const float> values, const std::vector<std::int64_t>& shape) {
    return make("make_float32", values, shape, MLMultiArrayDataType::float32);
}

std::shared_ptr<MLMultiArray> makeInt32(std::span<const std::int32_t> values, const std::vector<std::int64_t>& shape) {
    return make("make_int32", values, shape, MLMultiArrayDataType::int32);
}

std::vector<float> extractFloats(const MLMultiArray& array) {
    std::vector<float> values(static_cast<std::size_t>(array.count()));
    // Contiguous storage is already in logical order, so the half floats can be converted as one
    // block. With gaps or reordered strides that block would hold the wrong elements.
    if (array.dataType() == MLMultiArrayDataType::float16 && array.isContiguous()) {
        const auto* halves = array.data<platform::accelerate::Float16Bits>();
        platform::accelerate::convertFloat16ToFloat({halves, values.size()}, values);
    } else {
        array.readFloats(0, values);
    }
    return values;
}

std::vector<std::int64_t> shape(const MLMultiArray& array) { return array.shape(); }

}  // namespace sonavox::StyleTTS2MultiArray
