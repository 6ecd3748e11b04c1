#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace platform::coreml {
class MLMultiArray;
}

// Flat row-major lists to and from the stage models' arrays.
namespace sonavox::StyleTTS2MultiArray {

// A contiguous array of `shape` holding `values`. StyleTTS2Error::invalidTensorShape when the
// count is not the product of the dimensions (an empty shape takes one value); platform errors
// (a negative dimension) pass through.
std::shared_ptr<platform::coreml::MLMultiArray> makeFloat32(std::span<const float> values,
                                                            const std::vector<std::int64_t>& shape);
std::shared_ptr<platform::coreml::MLMultiArray> makeInt32(std::span<const std::int32_t> values,
                                                          const std::vector<std::int64_t>& shape);

// Every element in logical row-major order, whatever the strides, widened or narrowed to float.
std::vector<float> extractFloats(const platform::coreml::MLMultiArray& array);

std::vector<std::int64_t> shape(const platform::coreml::MLMultiArray& array);

}  // namespace sonavox::StyleTTS2MultiArray
