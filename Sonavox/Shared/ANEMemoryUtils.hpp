#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/CoreML/MLMultiArray.hpp"

namespace sonavox {

// Arrays laid out for the Neural Engine: storage aligned to 64 bytes, the innermost dimension's
// stride rounded up to a multiple of 16 elements.
namespace ANEMemoryUtils {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

inline constexpr std::size_t aneAlignment = 64;
inline constexpr std::int64_t aneTileSize = 16;

class ANEMemoryError : public std::runtime_error {
public:
    enum class Kind { allocationFailed, invalidShape, unsupportedDataType };

    explicit ANEMemoryError(Kind kind);
    Kind kind() const { return kind_; }
    bool operator==(const ANEMemoryError& other) const { return kind_ == other.kind_; }

private:
    Kind kind_;
};

std::vector<std::int64_t> calculateOptimalStrides(const std::vector<std::int64_t>& shape);

std::shared_ptr<MLMultiArray> createAlignedArray(const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType,
                                                 bool zeroClear);

std::size_t getElementSize(MLMultiArrayDataType dataType);

// Copies every element between arrays of equal shape (`MLMultiArray::copyElements`).
void strideAwareCopy(const MLMultiArray& source, MLMultiArray& destination);

// A view on `source`'s storage from element `offset` on; absent strides mean the optimal ones.
std::shared_ptr<MLMultiArray> createZeroCopyView(const std::shared_ptr<MLMultiArray>& source, std::int64_t offset,
                                                 const std::vector<std::int64_t>& shape,
                                                 std::optional<std::vector<std::int64_t>> strides = std::nullopt);

// A new aligned float16 array holding a float32 array's values, position by position.
std::shared_ptr<MLMultiArray> convertToFloat16(const MLMultiArray& source);

}  // namespace ANEMemoryUtils

}  // namespace sonavox
