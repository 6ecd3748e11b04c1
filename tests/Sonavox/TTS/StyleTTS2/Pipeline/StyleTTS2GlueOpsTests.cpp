/*
 * Pins the arithmetic between the StyleTTS2 model stages with inputs small enough to work out by
 * hand. Duration logits become whole frame counts, the counts become a token-by-frame matrix, and
 * multiplying features by that matrix stretches them from tokens to frames; transposing, shifting
 * and style blending are checked beside it. Matrices travel as flat row-major vectors with their
 * dimensions passed separately, so a table of bad calls checks that sizes and dimensions are
 * verified. The last test covers the conversion between such vectors and MLMultiArray, including
 * strided views.
 */
#include "Sonavox/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2GlueOps.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "Sonavox/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2MultiArray.hpp"
#include "Sonavox/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "platform/Accelerate/Float16.hpp"
#include "platform/CoreML/MLMultiArray.hpp"

namespace sonavox {
namespace {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
namespace glue = StyleTTS2GlueOps;

// Inverse of the sigmoid, which lets a test choose the probability it wants. The argument must lie
// strictly between 0 and 1, as both ends give an infinity.
float logit(float probability) { return std::log(probability / (1.0F - probability)); }

TEST(StyleTTS2GlueOps, DurationsRoundTheSigmoidSumsReadThroughTheIndex) {
    // Three tokens, three bins, stored bin-major: logical [0, i, j] lies at j * 3 + i.
    const float sums[] = {0.4F, 1.5F, 2.49F};
    std::vector<float> storage(9);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) storage[j * 3 + i] = logit(sums[i] / 3);
    }
    const MLMultiArray logits(storage.data(), {1, 3, 3}, MLMultiArrayDataType::float32, {9, 1, 3});
    // 0.4 rounds to 0 and is raised to 1, 1.5 rounds up to 2, and 2.49 rounds down to 2. Reading
    // the storage without the strides would mix the tokens.
    EXPECT_EQ(glue::roundDurations(logits), (std::vector<std::int64_t>{1, 2, 2}));

    // Sigmoid(0) is exactly one half: sums of 2.5 and 1.5 round away from zero; a sum near 0 still
    // gives one frame.
    const float z = 0.0F;
    // The sigmoid of -90 is so small that adding it to a half changes nothing in float.
    const float off = -90.0F;
    // In rows of five, the first token has five halves (2.5), the second three (1.5) and the third
    // none.
    std::vector<float> halfSums{z, z, z, z, z, z, z, z, off, off, off, off, off, off, off};
    const MLMultiArray halves(halfSums.data(), {1, 3, 5}, MLMultiArrayDataType::float32, {15, 5, 1});
    EXPECT_EQ(glue::roundDurations(halves), (std::vector<std::int64_t>{3, 2, 1}));

    // Zero tokens are a valid input and give no durations, unlike a wrong rank, which is an error.
    EXPECT_TRUE(glue::roundDurations(MLMultiArray({1, 0, 4}, MLMultiArrayDataType::float32)).empty());
    try {
        glue::roundDurations(MLMultiArray({1, 12}, MLMultiArrayDataType::float32));
        FAIL() << "rank 2 is no logits tensor";
    } catch (const StyleTTS2Error& error) {
        EXPECT_EQ(error.errorDescription(),
                  "StyleTTS2 duration_logits tensor shape mismatch: expected [1, T, C], got [1, 12]");
    }
}

TEST(StyleTTS2GlueOps, AlignmentExpandsTokensToTheirFrames) {
    const std::vector<std::int64_t> durations{2, 1, 3};
    // One row per token and one column per frame: token 0 covers frames 0 and 1, token 1 frame 2,
    // token 2 frames 3 to 5.
    const auto alignment = glue::buildAlignmentMatrix(durations);
    EXPECT_EQ(alignment.totalFrames, 6);
    EXPECT_EQ(alignment.matrix, (std::vector<float>{1, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 1, 1}));

    // Two channels of three tokens: each frame carries its token's features.
    const std::vector<float> features{10, 20, 30, -1, -2, -3};
    EXPECT_EQ(glue::matmulAligned(features, 2, 3, alignment.matrix, 6),
              (std::vector<float>{10, 10, 20, 30, 30, 30, -1, -1, -2, -3, -3, -3}));
    // No channels or no frames gives an empty result, provided the sizes agree with the
    // dimensions.
    EXPECT_TRUE(glue::matmulAligned({}, 0, 3, alignment.matrix, 6).empty());
    EXPECT_TRUE(glue::matmulAligned(features, 2, 3, std::vector<float>{}, 0).empty());
    EXPECT_TRUE(glue::buildAlignmentMatrix({}).matrix.empty());

    EXPECT_EQ(glue::transposeLast2D(features, 2, 3), (std::vector<float>{10, -1, 20, -2, 30, -3}));
    // Each row moves one place to the right, repeats its first value and drops its last: 1, 2, 3
    // becomes 1, 1, 2. A row of one value stays as it is.
    EXPECT_EQ(glue::hifiganShift(std::vector<float>{1, 2, 3, 4, 5, 6}, 2, 3), (std::vector<float>{1, 1, 2, 4, 4, 5}));
    EXPECT_EQ(glue::hifiganShift(std::vector<float>{7, 8}, 2, 1), (std::vector<float>{7, 8}));
    EXPECT_TRUE(glue::hifiganShift({}, 0, 0).empty());
}

TEST(StyleTTS2GlueOps, BlendTakesEachHalfWithItsWeight) {
    std::vector<float> sPred(256);
    std::vector<float> refS(256);
    // The two ranges do not overlap, so each output value shows which vector and which index it
    // came from.
    for (int i = 0; i < 256; ++i) {
        sPred[i] = static_cast<float>(i);
        refS[i] = static_cast<float>(1000 + i);
    }
    // The first weight governs elements 0 to 127 and the second 128 to 255. A weight of 1 takes
    // sPred alone, 0 takes refS alone.
    const auto pure = glue::blendStyle(sPred, refS, 1.0F, 0.0F);
    ASSERT_EQ(pure.ref128.size(), 128U);
    ASSERT_EQ(pure.s128.size(), 128U);
    for (int i = 0; i < 128; ++i) {
        EXPECT_EQ(pure.ref128[i], sPred[i]);
        EXPECT_EQ(pure.s128[i], refS[128 + i]);
    }
    const auto mixed = glue::blendStyle(sPred, refS, 0.25F, 0.5F);
    // 0.75 + 752.25 gives 753. Index 3 of the second half is element 131 of the inputs, so the
    // next line expects 65.5 + 565.5 = 631.
    EXPECT_FLOAT_EQ(mixed.ref128[3], 0.25F * 3 + 0.75F * 1003);
    EXPECT_FLOAT_EQ(mixed.s128[3], 0.5F * 131 + 0.5F * 1131);
}

TEST(StyleTTS2GlueOps, CallsBreakingTheSizeRulesAreRejected) {
    const std::vector<float> six(6);
    const std::vector<std::int32_t> ids(3);
    const std::vector<float> style(256);
    // Each row breaks a rule under the stage name its error must carry. An empty shape stands for
    // one element, so six values do not fit it. In the rows with -1 or -2 the other dimension is
    // 0, so the product matches the empty input and only a check of the sign can reject them. The
    // frame count of 2^31 does not fit a signed 32-bit integer. Shifting two rows of no values is
    // refused, whereas no rows at all were accepted above.
    const struct {
        const char* stage;
        std::function<void()> call;
    } table[] = {
        {"make_float32", [&] { StyleTTS2MultiArray::makeFloat32(six, {2, 2}); }},
        {"make_float32", [&] { StyleTTS2MultiArray::makeFloat32(six, {}); }},
        {"make_int32", [&] { StyleTTS2MultiArray::makeInt32(ids, {1, 4}); }},
        {"blend_style.s_pred", [&] { glue::blendStyle(std::vector<float>(255), style, 1, 1); }},
        {"blend_style.ref_s", [&] { glue::blendStyle(style, std::vector<float>(257), 1, 1); }},
        {"alignment", [&] { glue::buildAlignmentMatrix(std::vector<std::int64_t>{2, -1, 3}); }},
        {"matmul_aligned.features", [&] { glue::matmulAligned(six, 2, 2, six, 3); }},
        {"matmul_aligned.alignment", [&] { glue::matmulAligned(six, 2, 3, six, 3); }},
        {"matmul_aligned.features", [&] { glue::matmulAligned({}, -1, 0, {}, 0); }},
        {"matmul_aligned.alignment", [&] { glue::matmulAligned({}, 0, 1, {}, std::int64_t{1} << 31); }},
        {"transpose", [&] { glue::transposeLast2D(six, 4, 2); }},
        {"transpose", [&] { glue::transposeLast2D({}, -2, 0); }},
        {"hifigan_shift", [&] { glue::hifiganShift(six, 3, 3); }},
        {"hifigan_shift", [&] { glue::hifiganShift({}, 2, 0); }},
    };
    for (const auto& row : table) {
        try {
            row.call();
            ADD_FAILURE() << row.stage << ": no error";
        } catch (const StyleTTS2Error& error) {
            EXPECT_EQ(error.kind(), StyleTTS2Error::Kind::invalidTensorShape) << row.stage;
            // Only the beginning is compared, because the expected and actual shapes that follow
            // differ from row to row.
            EXPECT_EQ(error.errorDescription().rfind(std::string("StyleTTS2 ") + row.stage + " tensor shape mismatch", 0), 0U)
                << error.errorDescription();
        }
    }
}

TEST(StyleTTS2MultiArray, MakesAndReadsArraysOfEveryType) {
    const auto floats = StyleTTS2MultiArray::makeFloat32(std::vector<float>{1.5F, -2, 3, 4, 5, 6}, {1, 2, 3});
    EXPECT_EQ(floats->dataType(), MLMultiArrayDataType::float32);
    EXPECT_EQ(StyleTTS2MultiArray::shape(*floats), (std::vector<std::int64_t>{1, 2, 3}));
    // Row-major order puts [0, 1, 0] at 1 * 3 + 0 = 3, the fourth value.
    EXPECT_EQ(floats->get({0, 1, 0}), 4.0);
    // An empty shape makes an array of exactly one element.
    EXPECT_EQ(StyleTTS2MultiArray::makeFloat32(std::vector<float>{9}, {})->get(0), 9.0);
    const auto ints = StyleTTS2MultiArray::makeInt32(std::vector<std::int32_t>{7, -8}, {2});
    EXPECT_EQ(ints->dataType(), MLMultiArrayDataType::int32);
    EXPECT_EQ(StyleTTS2MultiArray::extractFloats(*ints), (std::vector<float>{7, -8}));

    MLMultiArray halves({3}, MLMultiArrayDataType::float16);
    MLMultiArray doubles({3}, MLMultiArrayDataType::float64);
    // All three are exact in half precision, 65504 being its largest finite value, so they can be
    // compared without a tolerance.
    const std::vector<double> values{0.5, -1.25, 65504};
    for (std::int64_t i = 0; i < 3; ++i) {
        halves.set(i, values[i]);
        doubles.set(i, values[i]);
    }
    EXPECT_EQ(StyleTTS2MultiArray::extractFloats(halves), (std::vector<float>{0.5F, -1.25F, 65504.0F}));
    EXPECT_EQ(StyleTTS2MultiArray::extractFloats(doubles), (std::vector<float>{0.5F, -1.25F, 65504.0F}));

    // A strided view is read in logical order, not storage order.
    std::vector<float> columnMajor{1, 4, 2, 5, 3, 6};
    // With strides 1 and 2, element [0, 1] is read from storage index 2 and [1, 0] from index 1.
    const MLMultiArray transposed(columnMajor.data(), {2, 3}, MLMultiArrayDataType::float32, {1, 2});
    EXPECT_EQ(StyleTTS2MultiArray::extractFloats(transposed), (std::vector<float>{1, 2, 3, 4, 5, 6}));
    std::vector<platform::accelerate::Float16Bits> halfStorage{platform::accelerate::float16FromFloat(1),
                                                               platform::accelerate::float16FromFloat(3),
                                                               platform::accelerate::float16FromFloat(2),
                                                               platform::accelerate::float16FromFloat(4)};
    // Half-precision values need converting as well as strided reading, so the two are checked
    // together: storage 1, 3, 2, 4 must come out as 1, 2, 3, 4.
    const MLMultiArray stridedHalves(halfStorage.data(), {2, 2}, MLMultiArrayDataType::float16, {1, 2});
    EXPECT_EQ(StyleTTS2MultiArray::extractFloats(stridedHalves), (std::vector<float>{1, 2, 3, 4}));
}

}  // namespace
}  // namespace sonavox
