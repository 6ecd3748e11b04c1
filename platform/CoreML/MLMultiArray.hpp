#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "platform/Accelerate/Float16.hpp"
#include "platform/CoreML/MLMultiArrayDataType.hpp"

namespace platform::coreml {

// An n-dimensional array of numbers over strided storage. Element positions are counted in
// logical row-major order and mapped through the strides to storage.
class MLMultiArray {
public:
    using Deallocator = std::function<void(void*)>;

    // Fresh, contiguous, zero-filled storage.
    MLMultiArray(std::vector<std::int64_t> shape, MLMultiArrayDataType dataType);

    // Caller-owned storage laid out by `strides` (in elements); `deallocator` runs when the
    // array is released, if given.
    MLMultiArray(void* dataPointer, std::vector<std::int64_t> shape, MLMultiArrayDataType dataType,
                 std::vector<std::int64_t> strides, Deallocator deallocator = {});

    // A view on `source`'s storage starting `elementOffset` elements in; it keeps the storage alive.
    static std::shared_ptr<MLMultiArray> view(const std::shared_ptr<MLMultiArray>& source,
                                              std::int64_t elementOffset, std::vector<std::int64_t> shape,
                                              std::vector<std::int64_t> strides);

    MLMultiArray(const MLMultiArray&) = delete;
    MLMultiArray& operator=(const MLMultiArray&) = delete;

    const std::vector<std::int64_t>& shape() const { return shape_; }
    const std::vector<std::int64_t>& strides() const { return strides_; }
    MLMultiArrayDataType dataType() const { return dataType_; }
    std::int64_t count() const { return count_; }
    void* dataPointer() const { return data_; }
    // Bytes spanned by the elements' storage, padding included.
    std::size_t storageByteSize() const { return storageByteSize_; }
    bool isContiguous() const;

    template <typename T>
    T* data() const;

    // Storage offset (in elements) of the element at a logical row-major position.
    std::int64_t storageOffset(std::int64_t linearIndex) const;
    std::int64_t storageOffset(std::span<const std::int64_t> indices) const;

    double operator[](std::int64_t linearIndex) const { return get(linearIndex); }
    double get(std::int64_t linearIndex) const;
    void set(std::int64_t linearIndex, double value);
    double get(std::initializer_list<std::int64_t> indices) const;
    void set(std::initializer_list<std::int64_t> indices, double value);

    // All elements in logical order, converted.
    std::vector<float> floats() const;
    // Copies every element of `source` (same shape, any layout and data type), converting.
    void copyElements(const MLMultiArray& source);

private:
    double readAt(std::int64_t offset) const;
    void writeAt(std::int64_t offset, double value);

    std::vector<std::int64_t> shape_;
    std::vector<std::int64_t> strides_;
    MLMultiArrayDataType dataType_;
    std::int64_t count_ = 0;
    std::size_t storageByteSize_ = 0;
    void* data_ = nullptr;
    std::shared_ptr<void> storage_;
};

// The number of elements of `shape`; MLModelError when a dimension is negative or the count overflows.
std::int64_t elementCount(const std::vector<std::int64_t>& shape);
// Row-major strides in elements; MLModelError when they overflow.
std::vector<std::int64_t> contiguousStrides(const std::vector<std::int64_t>& shape);
// A shape as error messages and logs write it: "[1, 80, 3000]".
std::string shapeText(const std::vector<std::int64_t>& shape);

template <typename T>
struct DataTypeOf;
template <>
struct DataTypeOf<float> { static constexpr auto value = MLMultiArrayDataType::float32; };
template <>
struct DataTypeOf<double> { static constexpr auto value = MLMultiArrayDataType::float64; };
template <>
struct DataTypeOf<std::int32_t> { static constexpr auto value = MLMultiArrayDataType::int32; };
template <>
struct DataTypeOf<accelerate::Float16Bits> { static constexpr auto value = MLMultiArrayDataType::float16; };

void requireDataType(const MLMultiArray& array, MLMultiArrayDataType dataType);

template <typename T>
T* MLMultiArray::data() const {
    requireDataType(*this, DataTypeOf<T>::value);
    return static_cast<T*>(data_);
}

}  // namespace platform::coreml
