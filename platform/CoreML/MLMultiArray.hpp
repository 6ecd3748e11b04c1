#pragma once

#include <algorithm>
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
    // Elements [start, start + destination.size()) in logical order, converted; float32 storage is
    // read a run at a time. MLModelError when the range lies outside the array.
    void readFloats(std::int64_t start, std::span<float> destination) const;
    // Sets elements [start, start + values.size()) in logical order, converting; float32 storage
    // is written a run at a time. MLModelError when the range lies outside the array.
    void writeFloats(std::int64_t start, std::span<const float> values);
    // Copies every element of `source` (same shape, any layout and data type), converting: one
    // block move for the same layout and type, a row at a time for the same type whose innermost
    // dimensions both lie contiguously, else element by element.
    void copyElements(const MLMultiArray& source);

    // Calls body(storageOffset, length) for the runs of logical positions [start, start + count)
    // that are also consecutive in storage: all of them in a contiguous array, else rows of the
    // innermost dimension when its stride is 1, else single elements.
    template <typename Body>
    void forEachStorageRun(std::int64_t start, std::int64_t count, Body&& body) const;

private:
    void checkRange(std::int64_t start, std::int64_t count) const;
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

template <typename Body>
void MLMultiArray::forEachStorageRun(std::int64_t start, std::int64_t count, Body&& body) const {
    if (count <= 0) return;
    if (isContiguous()) {
        body(start, count);
        return;
    }
    const std::int64_t rowLength = shape_.empty() ? 1 : shape_.back();
    const bool innermostContiguous = shape_.empty() || strides_.back() == 1;
    const std::int64_t end = start + count;
    for (std::int64_t position = start; position < end;) {
        const std::int64_t inRow = innermostContiguous ? std::min(rowLength - position % rowLength, end - position) : 1;
        body(storageOffset(position), inRow);
        position += inRow;
    }
}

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
