#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace platform::coreml {
class MLMultiArray;
}

namespace sonavox {

// Flat value lists to and from the models' multi-arrays.
class Supertonic3MultiArray {
public:
    Supertonic3MultiArray() = delete;

    // A contiguous float32 (int32) array of `shape` holding `values` in row-major order. The
    // number of values must be the product of the shape (1 for an empty shape), else
    // `invalidTensorShape` at stage "makeFloat32" ("makeInt32").
    static std::shared_ptr<platform::coreml::MLMultiArray> makeFloat32(const std::vector<float>& values,
                                                                      const std::vector<std::int64_t>& shape);
    static std::shared_ptr<platform::coreml::MLMultiArray> makeInt32(const std::vector<std::int32_t>& values,
                                                                    const std::vector<std::int64_t>& shape);

    // Every element in logical row-major order as a float, whatever the array's strides and type.
    static std::vector<float> extractFloats(const platform::coreml::MLMultiArray& array);
};

}  // namespace sonavox
