/*
 * Computes padded strides, allocates aligned blocks to fit them, and builds views and float16
 * copies on top of that layout. Strides and offsets count elements, not bytes, until a size is
 * multiplied by the element size. Because rows may be padded, code that walks raw storage has to
 * go through the strides or `storageOffset` instead of assuming that logical positions are
 * contiguous.
 */
#include "Sonavox/Shared/ANEMemoryUtils.hpp"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/Accelerate/Float16.hpp"

namespace sonavox::ANEMemoryUtils {
namespace {

const char* describe(ANEMemoryError::Kind kind) {
    switch (kind) {
    case ANEMemoryError::Kind::allocationFailed: return "allocationFailed";
    case ANEMemoryError::Kind::invalidShape: return "invalidShape";
    case ANEMemoryError::Kind::unsupportedDataType: return "unsupportedDataType";
    }
    return "";
}

// Elements spanned in storage, row padding included, taking the first dimension as the one with
// the largest stride. An empty shape spans none.
std::int64_t elementExtent(const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& strides) {
    return shape.empty() ? 0 : strides[0] * shape[0];
}

// Byte size of the aligned block: the extent rounded up to 64 bytes, at least 64; nothing on overflow.
std::optional<std::size_t> alignedByteSize(const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& strides,
                                           std::size_t elementSize) {
    unsigned __int128 extent = shape.empty() ? 0 : 1;
    for (size_t i = 0; i < shape.size(); ++i) {
        // Must come before the casts below, which would turn a negative dimension into a huge
        // unsigned one.
        if (shape[i] < 0) return std::nullopt;
    }
    // The 128-bit type holds the product of two 64-bit values without wrapping, so the limit below
    // can be tested on the true size.
    if (!shape.empty()) extent = static_cast<unsigned __int128>(strides[0]) * static_cast<unsigned __int128>(shape[0]);
    unsigned __int128 bytes = extent * elementSize;
    // `std::aligned_alloc` expects a size that is a multiple of the alignment. A float16 [3, 10]
    // array has row stride 16, so 48 elements or 96 bytes, rounded up to 128.
    bytes = (bytes + aneAlignment - 1) / aneAlignment * aneAlignment;
    // A zero dimension or an empty shape still gets a real block, so a null pointer can only mean
    // failure.
    if (bytes < aneAlignment) bytes = aneAlignment;
    if (bytes > std::numeric_limits<std::size_t>::max() / 2) return std::nullopt;
    return static_cast<std::size_t>(bytes);
}

}  // namespace

ANEMemoryError::ANEMemoryError(Kind kind) : std::runtime_error(describe(kind)), kind_(kind) {}

// Only the step between innermost rows is padded; outer strides are products built on it. Shape
// [2, 3, 20] gives [96, 32, 1]: 20 rounds up to 32, then 32 * 3 = 96. A one-dimensional array has
// no row step and gets no padding.
std::vector<std::int64_t> calculateOptimalStrides(const std::vector<std::int64_t>& shape) {
    std::vector<std::int64_t> strides(shape.size());
    if (shape.empty()) return strides;
    strides.back() = 1;
    if (shape.size() > 1) {
        const auto innermost = shape.back();
        strides[shape.size() - 2] = (innermost + aneTileSize - 1) / aneTileSize * aneTileSize;
        // The decrement sits in the condition because `k` is unsigned; the body first runs for the
        // third dimension from the end and stops after index 0.
        for (size_t k = shape.size() - 2; k-- > 0;) strides[k] = strides[k + 1] * shape[k + 1];
    }
    return strides;
}

std::size_t getElementSize(MLMultiArrayDataType dataType) {
    switch (dataType) {
    case MLMultiArrayDataType::float16: return 2;
    case MLMultiArrayDataType::float64: return 8;
    // Types other than float16 and float64 count as 4 bytes.
    default: return 4;
    }
}

std::shared_ptr<MLMultiArray> createAlignedArray(const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType,
                                                 bool zeroClear) {
    const auto strides = calculateOptimalStrides(shape);
    const auto byteSize = alignedByteSize(shape, strides, getElementSize(dataType));
    // An impossible size and a failed allocation end in the same error.
    void* block = byteSize ? std::aligned_alloc(aneAlignment, *byteSize) : nullptr;
    if (!block) throw ANEMemoryError(ANEMemoryError::Kind::allocationFailed);
    // Clears the whole block, so the padding between rows is zero too.
    if (zeroClear) std::memset(block, 0, *byteSize);
    // The block came from `std::aligned_alloc`, so `std::free` is the matching release.
    return std::make_shared<MLMultiArray>(block, shape, dataType, strides, [](void* storage) { std::free(storage); });
}

void strideAwareCopy(const MLMultiArray& source, MLMultiArray& destination) { destination.copyElements(source); }

std::shared_ptr<MLMultiArray> createZeroCopyView(const std::shared_ptr<MLMultiArray>& source, std::int64_t offset,
                                                 const std::vector<std::int64_t>& shape,
                                                 std::optional<std::vector<std::int64_t>> strides) {
    auto viewStrides = strides ? std::move(*strides) : calculateOptimalStrides(shape);
    const auto elementSize = static_cast<std::int64_t>(getElementSize(source->dataType()));
    const auto required = elementExtent(shape, viewStrides);
    const auto available = elementExtent(source->shape(), source->strides());
    // The end of the view must lie within the source's extent. A [2, 20] source spans 64 elements;
    // a [1, 20] view needs 32 with its padding, so offset 32 fits and offset 40 throws.
    if (offset < 0 || (offset + required) * elementSize > available * elementSize) {
        throw ANEMemoryError(ANEMemoryError::Kind::invalidShape);
    }
    return MLMultiArray::view(source, offset, shape, std::move(viewStrides));
}

std::shared_ptr<MLMultiArray> convertToFloat16(const MLMultiArray& source) {
    if (source.dataType() != MLMultiArrayDataType::float32) {
        throw ANEMemoryError(ANEMemoryError::Kind::unsupportedDataType);
    }
    // Clearing is skipped because each logical position is written below; padding keeps
    // indeterminate contents.
    auto result = createAlignedArray(source.shape(), MLMultiArrayDataType::float16, false);
    const auto& shape = source.shape();
    // The bulk conversion needs adjacent values within a row. A source with another innermost
    // stride is converted one element at a time.
    if (!shape.empty() && source.strides().back() != 1) {
        for (std::int64_t position = 0; position < source.count(); ++position) result->set(position, source.get(position));
        return result;
    }
    // Row by row through both layouts, so padding on either side never shifts values.
    const auto* from = source.data<float>();
    auto* to = result->data<platform::accelerate::Float16Bits>();
    // For [2, 20] the loop visits positions 0 and 20; in the result the second row starts at
    // storage element 32.
    const std::int64_t rowLength = shape.empty() ? 1 : shape.back();
    for (std::int64_t position = 0; position < source.count(); position += rowLength) {
        platform::accelerate::convertFloatToFloat16(
            std::span(from + source.storageOffset(position), static_cast<size_t>(rowLength)),
            std::span(to + result->storageOffset(position), static_cast<size_t>(rowLength)));
    }
    return result;
}

}  // namespace sonavox::ANEMemoryUtils
