/*
 * Covers the plain data that surrounds the synthesis stages: the order and bundle names of the
 * stages, the arrays handed to the models, and the results joined afterwards. Arrays come from
 * makeArray or from typed builders, which copy from a vector or from another array of a different
 * type, shape or layout. readFloats then serves as the common way back, giving the elements in
 * logical order, so most copy checks are a round trip through it.
 */
#include "Sonavox/TTS/DozidiZuz/Pipeline/DozidiZuzArrays.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "Sonavox/TTS/DozidiZuz/Pipeline/DozidiZuzStage.hpp"
#include "Sonavox/TTS/DozidiZuz/Pipeline/DozidiZuzSynthesisResult.hpp"
#include "platform/CoreML/MLModelError.hpp"
#include "platform/CoreML/MLMultiArray.hpp"
#include "tests/support/CaseIterableTesting.hpp"

namespace sonavox {
namespace {

using platform::coreml::MLMultiArray;
using DataType = platform::coreml::MLMultiArrayDataType;

TEST(DozidiZuzStage, RunsInOrderWithItsBundles) {
    testsupport::expectCasesWithRawValues<DozidiZuzStage, std::string_view>({
        {DozidiZuzStage::albert, "albert"},
        {DozidiZuzStage::postAlbert, "postAlbert"},
        {DozidiZuzStage::alignment, "alignment"},
        {DozidiZuzStage::prosody, "prosody"},
        {DozidiZuzStage::noise, "noise"},
        {DozidiZuzStage::vocoder, "vocoder"},
        {DozidiZuzStage::tail, "tail"},
    });
    // Raw values match by exact case.
    EXPECT_EQ(fromRawValue<DozidiZuzStage>(std::string_view("Albert")), std::nullopt);
    const std::vector<std::string_view> bundles{
        "KokoroAlbert.mlmodelc",     "KokoroPostAlbert.mlmodelc", "KokoroAlignment.mlmodelc",
        "KokoroProsody_v2.mlmodelc", "KokoroNoise_v2.mlmodelc",   "KokoroVocoder.mlmodelc",
        "KokoroTail_v2.mlmodelc"};
    // Bundles are paired with stages by position, so this list has to follow the declared order of
    // the stages.
    for (std::size_t i = 0; i < bundles.size(); ++i) EXPECT_EQ(bundleName(allCases<DozidiZuzStage>()[i]), bundles[i]);
}

TEST(DozidiZuzArrays, MakeArrayIsAlignedPaddedZeroedAndRowMajor) {
    // All held at once, so that no two share an address the allocator handed out again.
    std::vector<DozidiZuzArrays::Array> held;
    for (const auto type : {DataType::float16, DataType::float32, DataType::int32, DataType::float64}) {
        for (const std::int64_t extra : {1, 3, 7}) {
            held.push_back(DozidiZuzArrays::makeArray({extra, 5}, type));
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(held.back()->dataPointer()) % 64, 0U);
        }
        const auto array = DozidiZuzArrays::makeArray({2, 3, 5}, type);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array->dataPointer()) % 64, 0U);
        // Strides count elements, not bytes: a step on the first axis passes 3 × 5 = 15 elements,
        // on the second 5.
        EXPECT_EQ(array->strides(), (std::vector<std::int64_t>{15, 5, 1}));
        EXPECT_EQ(array->dataType(), type);
        // The check reads past the 30 elements into 16384 further bytes, which must belong to the
        // allocation and be zero as well. For float32 that is 120 + 16384 bytes.
        const auto bytes = 30 * platform::coreml::elementSize(type) + 16384;
        const auto* raw = static_cast<const unsigned char*>(array->dataPointer());
        std::size_t nonZero = 0;
        for (std::size_t i = 0; i < bytes; ++i) nonZero += raw[i] != 0;
        EXPECT_EQ(nonZero, 0U);
    }
    const auto empty = DozidiZuzArrays::makeArray({1, 0}, DataType::float16);
    EXPECT_EQ(empty->count(), 0);
    // A zero-length axis makes the stride before it zero. The array still has an address, so
    // callers can pass its pointer on without a special case.
    EXPECT_EQ(empty->strides(), (std::vector<std::int64_t>{0, 1}));
    EXPECT_NE(empty->dataPointer(), nullptr);
    EXPECT_TRUE(DozidiZuzArrays::readFloats(*empty).empty());
}

TEST(DozidiZuzArrays, OverflowingCountsAreErrors) {
    // About 2^62. In the first call the element count, four times that, already exceeds the signed
    // 64-bit range; in the second the count fits but the size in bytes, at four per element, does
    // not.
    constexpr auto huge = std::numeric_limits<std::int64_t>::max() / 2;
    EXPECT_THROW(DozidiZuzArrays::makeArray({huge, 4}, DataType::float32), platform::coreml::MLModelError);
    EXPECT_THROW(DozidiZuzArrays::makeArray({huge}, DataType::float32), platform::coreml::MLModelError);
}

// A wrong count ends the process instead of throwing, unlike the overflow above, so callers cannot
// catch it. EXPECT_DEATH runs the statement in a child process and looks for the text in its error
// output. The suffix DeathTest makes GoogleTest run this suite ahead of the others.
TEST(DozidiZuzArraysDeathTest, ABuilderGivenTheWrongCountStops) {
    const std::vector<float> three{1, 2, 3};
    EXPECT_DEATH(DozidiZuzArrays::float32Array({1, 4}, three), "element count");
    const auto source = DozidiZuzArrays::float32Array({1, 3}, three);
    EXPECT_DEATH(DozidiZuzArrays::float16Array({2, 3}, *source), "element count");
}

// An axis of length one is never stepped along, so its stride may be anything, as with the 7 and
// the 99 here. The stride of 4 over rows of 3 leaves a gap of one element after each row, and {1,
// 2} stores columns together; neither counts as contiguous.
TEST(DozidiZuzArrays, ContiguityIgnoresAxesShorterThanTwo) {
    std::vector<float> storage(7 * 2 * 8);
    const struct {
        std::vector<std::int64_t> shape;
        std::vector<std::int64_t> strides;
        bool contiguous;
    } table[] = {
        {{1, 128}, {7, 1}, true},
        {{2, 3}, {3, 1}, true},
        {{2, 3}, {4, 1}, false},
        {{3, 1, 2}, {2, 99, 1}, true},
        {{2, 3}, {1, 2}, false},
    };
    for (const auto& row : table) {
        const MLMultiArray array(storage.data(), row.shape, DataType::float32, row.strides);
        EXPECT_EQ(DozidiZuzArrays::isContiguous(array), row.contiguous) << platform::coreml::shapeText(row.strides);
    }
}

// A transposed float32 view: logical [3, 2] over storage laid out as [2, 3].
struct TransposedSource {
    std::vector<float> storage{1, 2, 3, 4, 5, 6};
    // Points into storage, which therefore has to be declared, and so initialised, before it.
    // Element [1, 1] lies at 1 × 1 + 1 × 3 = 4, which holds 5.
    MLMultiArray array{storage.data(), {3, 2}, DataType::float32, {1, 3}};
    std::vector<float> logical{1, 4, 2, 5, 3, 6};
};

TEST(DozidiZuzArrays, CopiesConvertEveryKindOfSource) {
    const std::vector<float> values{0.5F, -2.0F, 1024.0F, 0.1F, 3.0F, -0.25F};
    const auto f32 = DozidiZuzArrays::float32Array({2, 3}, values);
    const auto f16 = DozidiZuzArrays::float16Array({2, 3}, values);
    // 0.1 is not exact in half precision.
    const auto f16Values = DozidiZuzArrays::readFloats(*f16);
    // The other five values are exact in half precision, so this is the one place where the f16
    // round trip differs from the input. Later checks compare against f16Values for that reason.
    EXPECT_FLOAT_EQ(f16Values[3], 0.0999755859375F);
    EXPECT_EQ(DozidiZuzArrays::readFloats(*f32), values);

    // The target shape may differ from the source as long as the element counts agree; the logical
    // order is kept.
    EXPECT_EQ(DozidiZuzArrays::readFloats(*DozidiZuzArrays::float32Array({6}, *f32)), values);
    EXPECT_EQ(DozidiZuzArrays::readFloats(*DozidiZuzArrays::float16Array({3, 2}, *f16)), f16Values);
    EXPECT_EQ(DozidiZuzArrays::readFloats(*DozidiZuzArrays::float32Array({2, 3}, *f16)), f16Values);
    EXPECT_EQ(DozidiZuzArrays::readFloats(*DozidiZuzArrays::float16Array({2, 3}, *f32)), f16Values);
    EXPECT_EQ(DozidiZuzArrays::float16Array({2, 3}, *f32)->dataType(), DataType::float16);

    const TransposedSource transposed;
    // A raw copy of the memory would give 1 to 6 in order, so these checks fail if the strides are
    // ignored. The values are small whole numbers, exact in float16 too.
    EXPECT_EQ(DozidiZuzArrays::readFloats(transposed.array), transposed.logical);
    EXPECT_EQ(DozidiZuzArrays::readFloats(*DozidiZuzArrays::float32Array({3, 2}, transposed.array)), transposed.logical);
    EXPECT_EQ(DozidiZuzArrays::readFloats(*DozidiZuzArrays::float16Array({6}, transposed.array)), transposed.logical);

    const std::vector<std::int32_t> ids{7, -3, 2048};
    const auto int32 = DozidiZuzArrays::int32Array({1, 3}, ids);
    EXPECT_EQ(int32->dataType(), DataType::int32);
    EXPECT_EQ(DozidiZuzArrays::readFloats(*int32), (std::vector<float>{7, -3, 2048}));
    EXPECT_EQ(DozidiZuzArrays::readFloats(*DozidiZuzArrays::float32Array({3}, *int32)), (std::vector<float>{7, -3, 2048}));

    const auto f64 = DozidiZuzArrays::makeArray({2}, DataType::float64);
    f64->set(0, 1.5);
    f64->set(1, -8.0);
    EXPECT_EQ(DozidiZuzArrays::readFloats(*f64), (std::vector<float>{1.5F, -8.0F}));
    EXPECT_EQ(DozidiZuzArrays::readFloats(*DozidiZuzArrays::float16Array({1, 2}, *f64)), (std::vector<float>{1.5F, -8.0F}));
}

// Builds a part whose fields can be told apart after joining: the token count is also the middle
// input id, and the frame count is also the single duration. Text and phonemes are filled in so
// that their absence from the joined result means something.
DozidiZuzSynthesisResult result(std::vector<float> samples, int rate, int tokens, int frames, double vocoderMs) {
    DozidiZuzSynthesisResult value;
    value.samples = std::move(samples);
    value.sampleRate = rate;
    value.encoderTokens = tokens;
    value.acousticFrames = frames;
    value.inputIds = {0, tokens, 0};
    value.predictedDurations = {frames};
    value.normalizedText = "text";
    value.phonemes = "pʰ";
    value.timings.albert = 1;
    value.timings.vocoder = vocoderMs;
    value.timings.tail = 0.25;
    return value;
}

TEST(DozidiZuzSynthesisResult, ConcatenatingJoinsListsAndSumsCounts) {
    // Joining nothing is allowed and gives an empty result that still has a usable sample rate.
    const auto none = DozidiZuzSynthesisResult::concatenating({});
    EXPECT_TRUE(none.samples.empty());
    EXPECT_EQ(none.sampleRate, 24000);
    EXPECT_EQ(none.encoderTokens, 0);
    EXPECT_EQ(none.acousticFrames, 0);
    EXPECT_EQ(none.timings, DozidiZuzStageTimings{});
    EXPECT_EQ(none.normalizedText, std::nullopt);
    EXPECT_EQ(none.phonemes, "");

    // Lists are appended in order, while counts and timings are added per stage. The sample rate
    // stays 24000 although the second part says 16000, and no resampling takes place: the samples
    // are simply 1, 2, 3.
    const auto joined =
        DozidiZuzSynthesisResult::concatenating({result({1, 2}, 24000, 5, 9, 3.5), result({3}, 16000, 4, 6, 1.25)});
    EXPECT_EQ(joined.samples, (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(joined.sampleRate, 24000);
    EXPECT_EQ(joined.encoderTokens, 9);
    EXPECT_EQ(joined.acousticFrames, 15);
    EXPECT_EQ(joined.inputIds, (std::vector<std::int32_t>{0, 5, 0, 0, 4, 0}));
    EXPECT_EQ(joined.predictedDurations, (std::vector<std::int32_t>{9, 6}));
    EXPECT_EQ(joined.timings.albert, 2);
    EXPECT_EQ(joined.timings.vocoder, 4.75);
    EXPECT_EQ(joined.timings.tail, 0.5);
    // 2 + 4.75 + 0.5. The chosen times are exact in binary, so equality can be tested without a
    // tolerance.
    EXPECT_EQ(joined.timings.totalMs(), 7.25);
    EXPECT_EQ(joined.normalizedText, std::nullopt);
    EXPECT_EQ(joined.phonemes, "");

    DozidiZuzSynthesisResult twoSeconds;
    twoSeconds.samples.assign(48000, 0);
    twoSeconds.sampleRate = 24000;
    EXPECT_EQ(twoSeconds.durationSeconds(), 2.0);
}

}  // namespace
}  // namespace sonavox
