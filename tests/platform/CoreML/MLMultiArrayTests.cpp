/*
 * Checks how MLMultiArray maps logical positions to storage, for arrays that own their memory,
 * wrap caller memory or view another array. Padded strides recur throughout, with sentinel values
 * in the gaps to reveal stray writes. Other tests cover ownership, with a release callback and a
 * view that outlives its source, and the refusal of sizes and offsets that overflow or leave the
 * storage.
 */
#include "platform/CoreML/MLMultiArray.hpp"

#include <gtest/gtest.h>

#include "platform/CoreML/MLModelError.hpp"

namespace platform::coreml {
namespace {

TEST(MLMultiArray, FreshArraysAreContiguousAndZeroed) {
    const MLMultiArray array({2, 3, 4}, MLMultiArrayDataType::float16);
    // A stride counts elements, not bytes, and is the product of the sizes after it: 3 * 4 = 12,
    // then 4, then 1. The 24 float16 elements take 48 bytes.
    EXPECT_EQ(array.strides(), (std::vector<std::int64_t>{12, 4, 1}));
    EXPECT_EQ(array.count(), 24);
    EXPECT_EQ(array.storageByteSize(), 48u);
    EXPECT_TRUE(array.isContiguous());
    for (std::int64_t i = 0; i < array.count(); ++i) EXPECT_EQ(array[i], 0.0);

    const MLMultiArray empty({3, 0}, MLMultiArrayDataType::float32);
    EXPECT_EQ(empty.count(), 0);
    EXPECT_EQ(empty.storageByteSize(), 0u);
    EXPECT_EQ(empty.strides(), (std::vector<std::int64_t>{0, 1}));
    EXPECT_TRUE(empty.isContiguous());
}

TEST(MLMultiArray, LinearAccessMapsThroughPaddedStrides) {
    std::vector<float> storage(3 * 16, -1.0f);
    MLMultiArray array(storage.data(), {3, 10}, MLMultiArrayDataType::float32, {16, 1});
    EXPECT_FALSE(array.isContiguous());
    // The size runs to the last element and leaves out the padding after it: two full rows of 16
    // plus 10 floats, not all 48.
    EXPECT_EQ(array.storageByteSize(), (2 * 16 + 10) * sizeof(float));
    for (std::int64_t i = 0; i < array.count(); ++i) array.set(i, static_cast<double>(i));
    // Linear index 10 is row 1, column 0, which lies at storage 16.
    EXPECT_EQ(storage[16], 10.0f);
    EXPECT_EQ(storage[10], -1.0f);  // padding untouched
    EXPECT_EQ(array.get({2, 9}), 29.0);
    EXPECT_EQ(array.floats()[25], 25.0f);
}

TEST(MLMultiArray, TypedAccessChecksTheDataType) {
    MLMultiArray array({4}, MLMultiArrayDataType::int32);
    array.data<std::int32_t>()[2] = 7;
    EXPECT_EQ(array[2], 7.0);
    // Raw access does not convert, so the type must match; reading by index converts to double.
    EXPECT_THROW(array.data<float>(), MLModelError);
}

TEST(MLMultiArray, ReleasesCallerStorageOnceAndRejectsMismatchedStrides) {
    int released = 0;
    {
        auto* block = new float[4]{};
        // The array does not own the block, so the callback is what frees it, exactly once when
        // the array goes out of scope.
        MLMultiArray array(block, {4}, MLMultiArrayDataType::float32, {1}, [&](void* p) {
            delete[] static_cast<float*>(p);
            ++released;
        });
    }
    EXPECT_EQ(released, 1);

    float storage[4];
    EXPECT_THROW(MLMultiArray(storage, {2, 2}, MLMultiArrayDataType::float32, {1}), MLModelError);
    EXPECT_THROW(MLMultiArray({-1}, MLMultiArrayDataType::float32), MLModelError);
}

TEST(MLMultiArray, SizesThatOverflowAreRefusedInsteadOfWrapping) {
    constexpr std::int64_t huge = std::int64_t{1} << 32;
    // Each shape would wrap in 64 bits: 2^32 * 2^32 is 2^64, and 2^62 elements of 4 bytes are 2^64
    // bytes. The last has no elements, but its strides still overflow.
    const std::vector<std::vector<std::int64_t>> shapes = {
        {huge, huge},                   // element count
        {std::int64_t{1} << 62},        // bytes of the storage
        {0, huge, huge, huge},          // strides, though no element exists
    };
    for (const auto& shape : shapes) {
        EXPECT_THROW(MLMultiArray(shape, MLMultiArrayDataType::float32), MLModelError) << shape.size();
    }
    float storage[1];
    EXPECT_THROW(MLMultiArray(storage, {huge, 2}, MLMultiArrayDataType::float32, {std::int64_t{1} << 40, 1}), MLModelError);
    // The product is 2^63 - 2^32, just inside the int64 range, so the check must not refuse large
    // counts that fit.
    EXPECT_EQ(elementCount({huge, huge / 2 - 1}), huge * (huge / 2 - 1));
}

TEST(MLMultiArray, ViewsShareAndKeepTheirSourceStorage) {
    std::shared_ptr<MLMultiArray> view;
    {
        auto source = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{2, 8}, MLMultiArrayDataType::float32);
        for (std::int64_t i = 0; i < 16; ++i) source->set(i, static_cast<double>(i));
        // From offset 8 with strides 4 and 1, the view covers source elements 8, 9, 12 and 13. It
        // must keep that storage alive once source is gone.
        view = MLMultiArray::view(source, 8, {2, 2}, {4, 1});
        view->set(0, 100.0);
        EXPECT_EQ(source->get(8), 100.0);
    }
    EXPECT_EQ(view->floats(), (std::vector<float>{100, 9, 12, 13}));
}

// Views that reach outside their source are refused before any storage is touched; refused
// caller storage is still released.
TEST(MLMultiArray, OutOfBoundsViewsAreRefusedAndRefusedStorageIsReleased) {
    constexpr auto huge = std::int64_t{1} << 62;
    float storage[4] = {};
    int released = 0;
    // A destructor does not run when its constructor throws, so the constructor itself has to
    // release the storage.
    EXPECT_THROW(MLMultiArray(storage, {2, huge}, MLMultiArrayDataType::float32, {huge, 1}, [&](void*) { ++released; }),
                 MLModelError);
    EXPECT_EQ(released, 1);

    const auto source = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{4, 4}, MLMultiArrayDataType::float32);
    // The source has elements 0 to 15. The first view would reach 14 + 4 + 1 = 19 and the fifth 1
    // + 15 = 16; the last gives two strides for one dimension.
    const struct {
        std::int64_t offset;
        std::vector<std::int64_t> shape;
        std::vector<std::int64_t> strides;
    } outside[] = {{14, {2, 2}, {4, 1}}, {-1, {2}, {1}}, {0, {2}, {-1}}, {0, {2, 2}, {huge, 1}}, {1, {16}, {1}}, {0, {2}, {1, 1}}};
    for (const auto& view : outside) {
        EXPECT_THROW(MLMultiArray::view(source, view.offset, view.shape, view.strides), MLModelError) << view.offset;
    }
    // A negative stride is allowed while both ends stay inside, here elements 15 and 0. A view
    // without elements reaches nothing, so even offset 99 passes.
    EXPECT_EQ(MLMultiArray::view(source, 15, {2}, {-15})->floats().size(), 2u);
    EXPECT_EQ(MLMultiArray::view(source, 99, {0, 3}, {1, 1})->count(), 0);
}

TEST(MLMultiArray, CopyElementsConvertsAcrossLayoutsAndTypes) {
    std::vector<double> storage(2 * 16, 0.0);
    MLMultiArray padded(storage.data(), {2, 3}, MLMultiArrayDataType::float64, {16, 1});
    for (std::int64_t i = 0; i < 6; ++i) padded.set(i, i + 0.5);

    MLMultiArray half({2, 3}, MLMultiArrayDataType::float16);
    half.copyElements(padded);
    EXPECT_EQ(half.floats(), (std::vector<float>{0.5f, 1.5f, 2.5f, 3.5f, 4.5f, 5.5f}));

    // The same type row by row, out of the padded rows and back into them.
    MLMultiArray plain({2, 3}, MLMultiArrayDataType::float64);
    plain.copyElements(padded);
    EXPECT_EQ(plain.floats(), half.floats());
    for (std::int64_t i = 0; i < 6; ++i) plain.set(i, -i);
    padded.copyElements(plain);
    EXPECT_EQ(padded.floats(), (std::vector<float>{0, -1, -2, -3, -4, -5}));
    EXPECT_EQ(storage[3], 0.0);  // padding untouched

    // Six elements on both sides are not enough; the shapes must be equal.
    MLMultiArray wrongShape({3, 2}, MLMultiArrayDataType::float16);
    EXPECT_THROW(wrongShape.copyElements(padded), MLModelError);
}

TEST(MLMultiArray, FloatRangesRunAcrossPaddedRowsInLogicalOrder) {
    std::vector<float> storage(3 * 8, -1.0f);
    MLMultiArray padded(storage.data(), {3, 4}, MLMultiArrayDataType::float32, {8, 1});
    const std::vector<float> values{1, 2, 3, 4, 5, 6};
    // Position 2 is the third element of row 0. Two values fill that row, and the rest continue at
    // storage 8, where row 1 begins.
    padded.writeFloats(2, values);
    EXPECT_EQ(std::vector<float>(storage.begin(), storage.begin() + 12),
              (std::vector<float>{-1, -1, 1, 2, -1, -1, -1, -1, 3, 4, 5, 6}));
    std::vector<float> read(6);
    padded.readFloats(2, read);
    EXPECT_EQ(read, values);

    MLMultiArray ints({4}, MLMultiArrayDataType::int32);
    ints.writeFloats(1, std::vector<float>{2, 3});
    EXPECT_EQ(ints.floats(), (std::vector<float>{0, 2, 3, 0}));

    // Six values from position 7 would end at 13, past the 12 elements.
    EXPECT_THROW(padded.readFloats(7, read), MLModelError);
    EXPECT_THROW(padded.writeFloats(-1, values), MLModelError);
}

}  // namespace
}  // namespace platform::coreml
