/*
 * Checks how arrays with padded rows are laid out, allocated, copied, viewed and converted, first
 * through the free functions and then through ANEMemoryOptimizer, which adds a buffer pool and
 * reports failures as DiarizerError. Most tests compare logical contents through floats(), which
 * leaves padding out, and look at raw memory only where the padding itself matters. Shapes with
 * rows of 10 or 20 elements are used because they force padding; rows of 16 have none.
 */
#include "Sonavox/Shared/ANEMemoryUtils.hpp"

#include <gtest/gtest.h>

#include "Sonavox/Diarizer/Core/DiarizerError.hpp"
#include "Sonavox/Shared/ANEMemoryOptimizer.hpp"
#include "Sonavox/Shared/MLMultiArrayExtensions.hpp"

namespace sonavox {
namespace {

using namespace ANEMemoryUtils;
using platform::coreml::MLMultiArrayDataType;
using Shape = std::vector<std::int64_t>;

// Fills an array with 0, 1, 2 and so on by element index, so that an element moved to the wrong
// place shows up as a wrong number.
std::shared_ptr<MLMultiArray> counting(const Shape& shape, MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
    auto array = createAlignedArray(shape, type, true);
    for (std::int64_t i = 0; i < array->count(); ++i) array->set(i, static_cast<double>(i));
    return array;
}

// For two or more dimensions the innermost length is rounded up to a multiple of 16 elements, and
// the outer strides build on that: in {2, 3, 20} the 20 becomes 32, and 3 * 32 gives 96. A length
// of 4160 is already a multiple and stays. A single dimension keeps stride 1, an empty shape gives
// no strides, and a zero length gives an outer stride of 0.
TEST(ANEMemoryUtils, OptimalStridesPadTheInnermostDimension) {
    const std::pair<Shape, Shape> cases[] = {
        {{1, 1, 4160}, {4160, 4160, 1}}, {{3, 10}, {16, 1}}, {{2, 3, 20}, {96, 32, 1}},
        {{7}, {1}},                      {{}, {}},           {{4, 0}, {0, 1}},
    };
    for (const auto& [shape, strides] : cases) EXPECT_EQ(calculateOptimalStrides(shape), strides);
}

TEST(ANEMemoryUtils, AlignedArraysAreAlignedPaddedAndZeroed) {
    // Block sizes count the padding: {3, 10} takes 3 rows of 16 floats of 4 bytes, which is 192
    // bytes, and {1, 1} still takes a full 64.
    const std::pair<Shape, size_t> cases[] = {{{3, 10}, 192}, {{1, 1}, 64}, {{1, 1, 4160}, 16640}};
    for (const auto& [shape, blockBytes] : cases) {
        const auto array = createAlignedArray(shape, MLMultiArrayDataType::float32, true);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array->dataPointer()) % 64, 0u);
        const auto* bytes = static_cast<const unsigned char*>(array->dataPointer());
        for (size_t i = 0; i < blockBytes; ++i) ASSERT_EQ(bytes[i], 0) << i;  // padding included
        EXPECT_EQ(array->strides(), calculateOptimalStrides(shape));
    }
    EXPECT_EQ(getElementSize(MLMultiArrayDataType::float16), 2u);
    EXPECT_EQ(getElementSize(MLMultiArrayDataType::float64), 8u);
    EXPECT_EQ(getElementSize(MLMultiArrayDataType::int32), 4u);
}

TEST(ANEMemoryUtils, ImpossibleAllocationsFailWithTheirTypedErrors) {
    // The element count would be 2 to the power of 70, which does not fit in 64 bits, so the
    // request has to be refused rather than wrap round to a small size.
    const Shape huge{std::int64_t{1} << 40, std::int64_t{1} << 30};
    try {
        createAlignedArray(huge, MLMultiArrayDataType::float32, false);
        FAIL();
    } catch (const ANEMemoryError& error) {
        EXPECT_EQ(error.kind(), ANEMemoryError::Kind::allocationFailed);
    }
    ANEMemoryOptimizer optimizer;
    // EXPECT_THROW checks only the type. The inner handler checks the kind and then rethrows, so
    // that the outer macro still sees the exception.
    EXPECT_THROW(
        {
            try {
                optimizer.getPooledBuffer("huge", huge, MLMultiArrayDataType::float32);
            } catch (const DiarizerError& error) {
                EXPECT_EQ(error.kind(), DiarizerError::Kind::memoryAllocationFailed);
                throw;
            }
        },
        DiarizerError);
}

// Copies once from padded to contiguous rows and once between equal layouts. In the first case
// each source row of 20 is followed by 12 padding elements, which a plain block copy would carry
// into the target.
TEST(ANEMemoryUtils, StrideAwareCopyMovesRowsBetweenLayouts) {
    const auto padded = counting({2, 3, 20});
    platform::coreml::MLMultiArray contiguous({2, 3, 20}, MLMultiArrayDataType::float32);
    strideAwareCopy(*padded, contiguous);
    EXPECT_EQ(contiguous.floats(), padded->floats());

    const auto same = createAlignedArray({2, 3, 20}, MLMultiArrayDataType::float32, true);
    strideAwareCopy(*padded, *same);
    EXPECT_EQ(same->floats(), padded->floats());
}

// The source holds 64 elements. A view of 32 starting at 32 ends exactly at the last one, while a
// start of 33 would need a 65th and is refused. Writing through the view changes the source, which
// shows that the memory is shared.
TEST(ANEMemoryUtils, ViewsReachExactlyToTheEndOfTheirSource) {
    const auto source = counting({4, 16});  // 64 elements, no padding
    const auto view = createZeroCopyView(source, 32, {2, 16});
    EXPECT_EQ(view->get(0), 32.0);
    EXPECT_EQ(view->get(31), 63.0);
    view->set(0, -1);
    EXPECT_EQ(source->get(32), -1.0);

    try {
        createZeroCopyView(source, 33, {2, 16});
        FAIL();
    } catch (const ANEMemoryError& error) {
        EXPECT_EQ(error.kind(), ANEMemoryError::Kind::invalidShape);
    }
    const ANEMemoryOptimizer optimizer;
    // The optimizer takes the shape before the offset, the other way round from the free function.
    // Element 1 is read because element 0 was overwritten with -1 above.
    EXPECT_EQ(optimizer.createZeroCopyView(source, {2, 16}, 32)->get(1), 33.0);
    EXPECT_THROW(optimizer.createZeroCopyView(source, {2, 16}, 33), DiarizerError);
}

// The values 0 to 29 are exact in half precision, so the contents can be compared for equality.
TEST(ANEMemoryUtils, Float16ConversionHonoursPaddingOnBothSides) {
    const auto source = counting({3, 10});  // padded to rows of 16
    const auto half = convertToFloat16(*source);
    EXPECT_EQ(half->dataType(), MLMultiArrayDataType::float16);
    EXPECT_EQ(half->strides(), (Shape{16, 1}));
    EXPECT_EQ(half->floats(), source->floats());

    // Only a float32 source was converted above; these two are refused, even float16, which
    // already has the target type.
    for (auto type : {MLMultiArrayDataType::float16, MLMultiArrayDataType::float64}) {
        try {
            convertToFloat16(*createAlignedArray({2}, type, true));
            FAIL();
        } catch (const ANEMemoryError& error) {
            EXPECT_EQ(error.kind(), ANEMemoryError::Kind::unsupportedDataType);
        }
    }
}

// A pooled buffer comes back as the same object, contents included, only while key, shape and type
// all match. The shared pointers held here keep the old buffers alive, so a new buffer cannot
// reuse an old address and the pointer comparisons mean what they say.
TEST(ANEMemoryOptimizer, PoolsBuffersByKeyShapeAndType) {
    ANEMemoryOptimizer optimizer;
    const auto first = optimizer.getPooledBuffer("audio", {1, 4160}, MLMultiArrayDataType::float32);
    first->set(0, 5);
    EXPECT_EQ(optimizer.getPooledBuffer("audio", {1, 4160}, MLMultiArrayDataType::float32), first);

    const auto reshaped = optimizer.getPooledBuffer("audio", {1, 512}, MLMultiArrayDataType::float32);
    EXPECT_NE(reshaped, first);
    EXPECT_EQ(reshaped->get(0), 0.0);
    EXPECT_EQ(optimizer.getPooledBuffer("audio", {1, 512}, MLMultiArrayDataType::float32), reshaped);
    EXPECT_NE(optimizer.getPooledBuffer("audio", {1, 512}, MLMultiArrayDataType::float16), reshaped);

    const auto fresh = optimizer.initializePooledBuffer("audio", {1, 512}, MLMultiArrayDataType::float16);
    EXPECT_EQ(optimizer.getPooledBuffer("audio", {1, 512}, MLMultiArrayDataType::float16), fresh);
    optimizer.clearBufferPool();
    EXPECT_NE(optimizer.getPooledBuffer("audio", {1, 512}, MLMultiArrayDataType::float16), fresh);
}

TEST(ANEMemoryOptimizer, OptimizedCopyWritesLogicalPositionsAndPads) {
    const ANEMemoryOptimizer optimizer;
    const float values[] = {1, 2, 3};

    const auto flat = optimizer.createAlignedArray({5}, MLMultiArrayDataType::float32);
    resetData(*flat, 9);
    optimizer.optimizedCopy(values, *flat, 1, true);
    // The element before the offset keeps its 9, the three values follow, and the pad flag clears
    // the rest.
    EXPECT_EQ(flat->floats(), (std::vector<float>{9, 1, 2, 3, 0}));

    // Rows of 10 padded to 16: values cross the row boundary without landing in padding.
    const auto padded = optimizer.createAlignedArray({2, 10}, MLMultiArrayDataType::float32);
    std::vector<float> twelve(12);
    for (int i = 0; i < 12; ++i) twelve[i] = static_cast<float>(i + 1);
    optimizer.optimizedCopy(twelve, *padded, 0, true);
    std::vector<float> expected(20, 0.0f);
    std::copy(twelve.begin(), twelve.end(), expected.begin());
    EXPECT_EQ(padded->floats(), expected);
    // Index 10 in raw memory is the first padding element of row 0. The values 11 and 12 belong at
    // raw indices 16 and 17.
    EXPECT_EQ(padded->data<float>()[10], 0.0f);

    const auto integers = optimizer.createAlignedArray({5}, MLMultiArrayDataType::int32);
    optimizer.optimizedCopy(values, *integers, 1, true);
    // For an int32 target none of the values arrive; all five elements read 0.
    EXPECT_EQ(integers->floats(), std::vector<float>(5, 0.0f));
}

}  // namespace
}  // namespace sonavox
