/*
 * Implements an array that owns, borrows or shares a block of storage and maps logical row-major
 * positions to places in it. Construction fixes shape, strides, element count and byte span, using
 * checked arithmetic so that an oversized shape throws instead of wrapping. Single-element access
 * goes from a position through storageOffset to readAt or writeAt, which convert to and from
 * double. Bulk reads, writes and copies move runs or rows of storage where type and layout allow,
 * and otherwise fall back to that element path. A view works on its source's storage, so a write
 * through one shows in the other.
 */
#include "platform/CoreML/MLMultiArray.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/CoreML/MLModelError.hpp"

namespace platform::coreml {
namespace {

[[noreturn]] void tooLarge(const std::vector<std::int64_t>& shape) {
    throw MLModelError(MLModelError::Code::parameters, "shape " + shapeText(shape) + " is too large");
}

// Multiplies with an overflow test, because signed overflow is undefined in C++; `shape` serves
// only the error message.
std::int64_t checkedProduct(std::int64_t a, std::int64_t b, const std::vector<std::int64_t>& shape) {
    std::int64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product)) tooLarge(shape);
    return product;
}

// The lowest and highest storage offsets (in elements) of an array's elements; none when it is empty.
struct Reach {
    std::int64_t lowest = 0;
    std::int64_t highest = 0;
};

std::optional<Reach> reach(const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& strides) {
    Reach result;
    for (size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == 0) return std::nullopt;
        // The last index of a dimension is one less than its size. Negative strides pull `lowest`
        // down and others push `highest` up: shape [2, 3] with strides [3, 1] reaches 0 to 5,
        // while shape [4] with stride -1 reaches -3 to 0.
        const auto step = checkedProduct(shape[i] - 1, strides[i], shape);
        auto& end = step < 0 ? result.lowest : result.highest;
        if (__builtin_add_overflow(end, step, &end)) tooLarge(shape);
    }
    return result;
}

// Elements spanned from the first to one past the last element, for strides that are not negative.
std::int64_t extent(const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& strides) {
    const auto span = reach(shape, strides);
    return span ? span->highest + 1 : 0;
}

std::size_t byteSize(std::int64_t elements, MLMultiArrayDataType dataType, const std::vector<std::int64_t>& shape) {
    return static_cast<std::size_t>(checkedProduct(elements, static_cast<std::int64_t>(elementSize(dataType)), shape));
}

}  // namespace

// An empty shape is a scalar and counts 1 element. The product runs left to right, so an overflow
// among the leading dimensions throws even when a later dimension is 0.
std::int64_t elementCount(const std::vector<std::int64_t>& shape) {
    std::int64_t count = 1;
    for (auto dimension : shape) {
        if (dimension < 0) throw MLModelError(MLModelError::Code::parameters, "negative dimension in shape " + shapeText(shape));
        count = checkedProduct(count, dimension, shape);
    }
    return count;
}

std::vector<std::int64_t> contiguousStrides(const std::vector<std::int64_t>& shape) {
    std::vector<std::int64_t> strides(shape.size());
    std::int64_t stride = 1;
    // Works from the innermost dimension outwards, each stride being the product of the dimensions
    // to its right: [2, 3, 4] gives [12, 4, 1].
    for (size_t i = shape.size(); i-- > 0;) {
        strides[i] = stride;
        stride = checkedProduct(stride, shape[i], shape);
    }
    return strides;
}

void requireDataType(const MLMultiArray& array, MLMultiArrayDataType dataType) {
    if (array.dataType() != dataType) {
        throw MLModelError(MLModelError::Code::parameters,
                           "array holds " + name(array.dataType()) + ", not " + name(dataType));
    }
}

// Members initialize in declaration order, so shape_ is filled before the strides and the count
// are computed from it; the parameter has been moved from by then.
MLMultiArray::MLMultiArray(std::vector<std::int64_t> shape, MLMultiArrayDataType dataType)
    : shape_(std::move(shape)), strides_(contiguousStrides(shape_)), dataType_(dataType), count_(elementCount(shape_)) {
    storageByteSize_ = byteSize(count_, dataType_, shape_);
    // calloc may return null for a zero-byte request, which would look like a failed allocation,
    // so an empty array still asks for one byte.
    void* block = std::calloc(std::max<std::size_t>(storageByteSize_, 1), 1);
    if (!block) throw std::bad_alloc();
    storage_ = std::shared_ptr<void>(block, std::free);
    data_ = block;
}

// Takes charge of the pointer as soon as it is called: when validation fails, the deallocator runs
// before the exception leaves, so the caller must not release the storage again. A null pointer is
// accepted only for an array without elements.
MLMultiArray::MLMultiArray(void* dataPointer, std::vector<std::int64_t> shape, MLMultiArrayDataType dataType,
                           std::vector<std::int64_t> strides, Deallocator deallocator)
    : shape_(std::move(shape)), strides_(std::move(strides)), dataType_(dataType) {
    if (strides_.size() != shape_.size()) {
        if (deallocator) deallocator(dataPointer);
        throw MLModelError(MLModelError::Code::parameters,
                           "strides " + shapeText(strides_) + " do not match shape " + shapeText(shape_));
    }
    try {
        count_ = elementCount(shape_);
        if (count_ > 0 && !dataPointer) {
            throw MLModelError(MLModelError::Code::parameters, "no storage for a non-empty array");
        }
        storageByteSize_ = byteSize(extent(shape_, strides_), dataType_, shape_);
    } catch (...) {
        if (deallocator) deallocator(dataPointer);
        throw;
    }
    data_ = dataPointer;
    // Without a deallocator storage_ stays empty, which marks memory the caller still owns and
    // must keep alive; `view` tests for this.
    if (deallocator) {
        storage_ = std::shared_ptr<void>(dataPointer, [deallocator = std::move(deallocator)](void* p) { deallocator(p); });
    }
}

std::shared_ptr<MLMultiArray> MLMultiArray::view(const std::shared_ptr<MLMultiArray>& source, std::int64_t elementOffset,
                                                 std::vector<std::int64_t> shape, std::vector<std::int64_t> strides) {
    if (strides.size() != shape.size()) {
        throw MLModelError(MLModelError::Code::parameters,
                           "strides " + shapeText(strides) + " do not match shape " + shapeText(shape));
    }
    // Both end points, shifted by the offset, must fall within the source's own reach, even if the
    // underlying block is larger. Over a source of shape [2, 3] and strides [3, 1], a view of
    // shape [2] and stride 3 fits at offset 2 (elements 2 to 5) but throws at offset 3 (3 to 6).
    if (const auto viewed = reach(shape, strides)) {
        const auto available = reach(source->shape_, source->strides_);
        std::int64_t lowest = 0;
        std::int64_t highest = 0;
        if (!available || __builtin_add_overflow(elementOffset, viewed->lowest, &lowest) ||
            __builtin_add_overflow(elementOffset, viewed->highest, &highest) || lowest < available->lowest ||
            highest > available->highest) {
            throw MLModelError(MLModelError::Code::parameters,
                               "a view of shape " + shapeText(shape) + ", strides " + shapeText(strides) + " at element " +
                                   std::to_string(elementOffset) + " reaches outside its source of shape " +
                                   shapeText(source->shape_));
        }
    }
    auto* start = static_cast<std::byte*>(source->data_) + elementOffset * static_cast<std::int64_t>(elementSize(source->dataType_));
    auto result = std::make_shared<MLMultiArray>(start, std::move(shape), source->dataType_, std::move(strides));
    // Sharing the source's owner lets the view outlive the source array object. When the source
    // has no owner, the pointer holds the source array itself instead, and the caller's memory
    // must still outlast both.
    result->storage_ = source->storage_ ? source->storage_ : std::shared_ptr<void>(source, source->data_);
    return result;
}

// Compares strides exactly, so shape [1, 3] with strides [7, 1] counts as not contiguous although
// its elements are adjacent.
bool MLMultiArray::isContiguous() const { return strides_ == contiguousStrides(shape_); }

// Peels off one index per dimension, innermost first, by remainder and division. With shape [2, 3]
// and strides [4, 1], position 5 gives index 2, then index 1, hence offset 2 + 4 = 6. The position
// must lie in [0, count); the zero test avoids dividing by an empty dimension.
std::int64_t MLMultiArray::storageOffset(std::int64_t linearIndex) const {
    std::int64_t offset = 0;
    for (size_t i = shape_.size(); i-- > 0;) {
        if (shape_[i] == 0) return 0;
        offset += (linearIndex % shape_[i]) * strides_[i];
        linearIndex /= shape_[i];
    }
    return offset;
}

// Missing trailing indices count as 0 and surplus ones are ignored; the indices are not compared
// with the shape.
std::int64_t MLMultiArray::storageOffset(std::span<const std::int64_t> indices) const {
    std::int64_t offset = 0;
    for (size_t i = 0; i < indices.size() && i < strides_.size(); ++i) offset += indices[i] * strides_[i];
    return offset;
}

// A double represents every value of the four element types exactly, so reading loses nothing.
double MLMultiArray::readAt(std::int64_t offset) const {
    switch (dataType_) {
    case MLMultiArrayDataType::float16:
        return accelerate::floatFromFloat16(static_cast<const accelerate::Float16Bits*>(data_)[offset]);
    case MLMultiArrayDataType::float32: return static_cast<const float*>(data_)[offset];
    case MLMultiArrayDataType::float64: return static_cast<const double*>(data_)[offset];
    case MLMultiArrayDataType::int32: return static_cast<const std::int32_t*>(data_)[offset];
    }
    return 0;
}

void MLMultiArray::writeAt(std::int64_t offset, double value) {
    switch (dataType_) {
    case MLMultiArrayDataType::float16:
        static_cast<accelerate::Float16Bits*>(data_)[offset] = accelerate::float16FromFloat(static_cast<float>(value));
        break;
    case MLMultiArrayDataType::float32: static_cast<float*>(data_)[offset] = static_cast<float>(value); break;
    case MLMultiArrayDataType::float64: static_cast<double*>(data_)[offset] = value; break;
    // The cast drops the fraction, so 2.9 stores 2 and -2.9 stores -2; the value must fit an
    // int32.
    case MLMultiArrayDataType::int32: static_cast<std::int32_t*>(data_)[offset] = static_cast<std::int32_t>(value); break;
    }
}

double MLMultiArray::get(std::int64_t linearIndex) const { return readAt(storageOffset(linearIndex)); }

void MLMultiArray::set(std::int64_t linearIndex, double value) { writeAt(storageOffset(linearIndex), value); }

double MLMultiArray::get(std::initializer_list<std::int64_t> indices) const {
    return readAt(storageOffset(std::span(indices.begin(), indices.size())));
}

void MLMultiArray::set(std::initializer_list<std::int64_t> indices, double value) {
    writeAt(storageOffset(std::span(indices.begin(), indices.size())), value);
}

std::vector<float> MLMultiArray::floats() const {
    std::vector<float> values(static_cast<size_t>(count_));
    readFloats(0, values);
    return values;
}

void MLMultiArray::checkRange(std::int64_t start, std::int64_t count) const {
    // Subtracting from count_ rather than adding to `start` keeps the test itself from
    // overflowing. With 10 elements, start 8 and count 3 throw because 3 exceeds 2, while start 10
    // with count 0 passes.
    if (start < 0 || start > count_ || count > count_ - start) {
        throw MLModelError(MLModelError::Code::parameters,
                           "elements [" + std::to_string(start) + ", " + std::to_string(start + count) +
                               ") lie outside an array of " + std::to_string(count_));
    }
}

void MLMultiArray::readFloats(std::int64_t start, std::span<float> destination) const {
    const auto count = static_cast<std::int64_t>(destination.size());
    checkRange(start, count);
    if (dataType_ != MLMultiArrayDataType::float32) {
        for (std::int64_t i = 0; i < count; ++i) destination[static_cast<size_t>(i)] = static_cast<float>(get(start + i));
        return;
    }
    const auto* storage = static_cast<const float*>(data_);
    float* next = destination.data();
    // Runs arrive in logical order, so `next` only has to advance by each length. For shape [2, 3]
    // with strides [4, 1], elements 1 to 4 come as two runs of 2, at offsets 1 and 4.
    forEachStorageRun(start, count, [&](std::int64_t offset, std::int64_t length) {
        std::memcpy(next, storage + offset, static_cast<size_t>(length) * sizeof(float));
        next += length;
    });
}

void MLMultiArray::writeFloats(std::int64_t start, std::span<const float> values) {
    const auto count = static_cast<std::int64_t>(values.size());
    checkRange(start, count);
    if (dataType_ != MLMultiArrayDataType::float32) {
        // Goes through `set`, so int32 storage truncates and float16 storage rounds to its own
        // precision.
        for (std::int64_t i = 0; i < count; ++i) set(start + i, values[static_cast<size_t>(i)]);
        return;
    }
    auto* storage = static_cast<float*>(data_);
    const float* next = values.data();
    forEachStorageRun(start, count, [&](std::int64_t offset, std::int64_t length) {
        std::memcpy(storage + offset, next, static_cast<size_t>(length) * sizeof(float));
        next += length;
    });
}

void MLMultiArray::copyElements(const MLMultiArray& source) {
    if (source.shape_ != shape_) {
        throw MLModelError(MLModelError::Code::parameters,
                           "cannot copy an array of shape " + shapeText(source.shape_) + " into one of shape " + shapeText(shape_));
    }
    // An empty array may hold a null pointer, so it stops here; below this point each dimension is
    // at least 1 and the row loop advances.
    if (count_ == 0) return;
    const auto size = elementSize(dataType_);
    if (source.dataType_ == dataType_ && source.strides_ == strides_) {
        std::memmove(data_, source.data_, static_cast<size_t>(extent(shape_, strides_)) * size);
        return;
    }
    if (source.dataType_ == dataType_ && !shape_.empty() && strides_.back() == 1 && source.strides_.back() == 1) {
        auto* to = static_cast<std::byte*>(data_);
        const auto* from = static_cast<const std::byte*>(source.data_);
        const auto rowLength = shape_.back();
        const auto bytes = static_cast<std::int64_t>(size);
        // The shapes match, so one logical position is mapped through each array's own strides.
        // With shape [2, 3], source strides [4, 1] and target strides [3, 1], the second row moves
        // from offset 4 to offset 3.
        for (std::int64_t position = 0; position < count_; position += rowLength) {
            std::memmove(to + storageOffset(position) * bytes, from + source.storageOffset(position) * bytes,
                         static_cast<size_t>(rowLength) * size);
        }
        return;
    }
    for (std::int64_t i = 0; i < count_; ++i) set(i, source.get(i));
}

std::string shapeText(const std::vector<std::int64_t>& shape) {
    std::string text = "[";
    for (size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

}  // namespace platform::coreml
