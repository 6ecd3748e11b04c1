/*
 * Checks an argmax that turns logits shaped 1 x frames x vocabulary into one vocabulary index per
 * frame, up to a requested number of frames. Small hand-made frames fix the rules for ties, NaN
 * and infinities, random scores compare half with single precision, and a last array has gaps
 * between its rows. Arrays are built dense through one helper, except the one with gaps, which
 * wraps its own storage.
 */
#include "Sonavox/ASR/Shared/LogitsArgmax.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "platform/CoreML/MLMultiArray.hpp"

namespace sonavox {
namespace {

using platform::coreml::MLMultiArray;
using Type = platform::coreml::MLMultiArrayDataType;
using Indices = std::vector<std::int64_t>;

// Values run frame by frame, so `values` has to hold frames * vocabulary numbers.
std::shared_ptr<MLMultiArray> logits(std::int64_t frames, std::int64_t vocabulary, const std::vector<float>& values,
                                     Type type = Type::float32) {
    auto array = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, frames, vocabulary}, type);
    array->writeFloats(0, values);
    return array;
}

TEST(LogitsArgmax, PicksTheFirstBestOfEachLeadingFrame) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    // Frames: a tie, a NaN beside a smaller value, all NaN, minus infinity everywhere, a frame left out.
    const std::vector<float> values = {1, 3, 3, nan, 2, 1, nan, nan, nan, -infinity, -infinity, -infinity, 0, 0, 9};
    for (const auto type : {Type::float32, Type::float16}) {
        const auto array = logits(5, 3, values, type);
        // Four of the five frames are asked for, so the 9 in the last one has no effect. (1, 3, 3)
        // gives 1, the lower of the tied indices, (NaN, 2, 1) gives 1 because a NaN loses to a
        // number, and frames without a winner give 0.
        EXPECT_EQ(LogitsArgmax::argmaxPerFrame(*array, 4), (Indices{1, 1, 0, 0})) << name(type);
        EXPECT_EQ(LogitsArgmax::argmaxPerFrame(*array, 0), Indices{}) << name(type);
    }
}

TEST(LogitsArgmax, HalfPrecisionGivesWhatSinglePrecisionGives) {
    std::mt19937 generator(7);
    std::uniform_real_distribution<float> score(-8, 8);
    std::vector<float> values(40 * 301);
    for (auto& value : values) value = score(generator);
    // Rounded to half precision first, so both read the same numbers.
    const auto half = logits(40, 301, values, Type::float16);
    const auto rounded = half->floats();
    const auto single = logits(40, 301, rounded);
    const auto indices = LogitsArgmax::argmaxPerFrame(*single, 40);
    EXPECT_EQ(LogitsArgmax::argmaxPerFrame(*half, 40), indices);
    for (std::size_t t = 0; t < indices.size(); ++t) {
        const auto begin = rounded.begin() + static_cast<std::ptrdiff_t>(t * 301);
        // max_element returns the first of equal maxima, the same tie rule, which matters because
        // rounding to half precision can make scores equal.
        EXPECT_EQ(indices[t], std::max_element(begin, begin + 301) - begin) << t;
    }
}

// Rows 5 elements apart hold 3 entries each; the padding's large values take no part.
TEST(LogitsArgmax, ReadsPaddedRowsByTheirStride) {
    for (const auto type : {Type::float32, Type::float16}) {
        const auto size = platform::coreml::elementSize(type);
        auto storage = std::make_shared<std::vector<std::uint8_t>>(15 * size);
        // The deleter captures the storage, which ties the lifetime of the bytes to it.
        MLMultiArray padded(storage->data(), {1, 3, 3}, type, {15, 5, 1}, [storage](void*) {});
        const auto dense = logits(3, 3, {0, 2, 1, 5, 4, 3, 0, 0, 1}, type);
        padded.copyElements(*dense);
        auto* bytes = storage->data();
        // Fill the padding between rows with large values.
        for (const std::int64_t offset : {3, 4, 8, 9, 13, 14}) {
            MLMultiArray cell(bytes + offset * size, {1}, type, {1});
            cell.set(0, 100);
        }
        EXPECT_EQ(LogitsArgmax::argmaxPerFrame(padded, 3), (Indices{1, 0, 2})) << name(type);
    }
}

}  // namespace
}  // namespace sonavox
