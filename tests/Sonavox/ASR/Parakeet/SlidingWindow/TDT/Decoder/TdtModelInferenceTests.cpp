/*
 * Checks the steps that move data between encoder, prediction network and joint model: reading
 * single frames from encoder outputs of different layouts, bringing decoder projections into one
 * fixed shape, and running a joint step. Arrays are filled so that a value tells its own position,
 * which makes a wrong axis, stride or offset show up as a wrong number. Malformed arrays must
 * raise a processing failure, whose message a helper returns as text for comparison. The joint
 * tests join the pieces: a frame is copied into a prepared array, the model reads it through the
 * input provider, and its outputs become a decision.
 */
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtModelInference.hpp"

#include <gtest/gtest.h>

#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/Decoder/EncoderFrameView.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtJointInputProvider.hpp"
#include "Sonavox/Shared/ANEMemoryUtils.hpp"
#include "tests/support/FixtureModel.hpp"

namespace sonavox {
namespace {

using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using testsupport::FixtureModel;
using Type = platform::coreml::MLMultiArrayDataType;
using Shape = std::vector<std::int64_t>;

// Returns the message of the ASRError that the body throws, after checking its kind. If nothing is
// thrown, the fixed text makes the caller's comparison fail legibly; exceptions of other types
// pass through and fail the test.
std::string processingFailure(const std::function<void()>& body) {
    try {
        body();
    } catch (const ASRError& error) {
        EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
        return error.message();
    }
    return "no error";
}

// Element [0, h, t] (or [0, t, h]) holds 1000 × t + h.
std::shared_ptr<MLMultiArray> encoderOutput(const Shape& shape, bool timeMajor) {
    auto array = std::make_shared<MLMultiArray>(shape, Type::float32);
    for (std::int64_t a = 0; a < shape[1]; ++a) {
        for (std::int64_t b = 0; b < shape[2]; ++b) {
            // The largest value used, 1000 × 187 + 1023 = 188023, is below 2^24, so float32 holds
            // it exactly and the tests can compare without a tolerance.
            array->set({0, a, b}, timeMajor ? 1000.0 * a + b : 1000.0 * b + a);
        }
    }
    return array;
}

TEST(EncoderFrameView, ReadsEitherLayoutAndCopiesFramesWithStrides) {
    for (const bool timeMajor : {false, true}) {
        const Shape shape = timeMajor ? Shape{1, 188, 1024} : Shape{1, 1024, 188};
        // The view covers 100 of the array's 188 frames. This count is the limit for copying, so
        // frame 100 is refused below although the array has it.
        EncoderFrameView view(encoderOutput(shape, timeMajor), 100, 1024);
        EXPECT_EQ(view.count(), 100);
        EXPECT_EQ(view.timeAxis(), timeMajor ? 1 : 2);
        EXPECT_EQ(view.hiddenAxis(), timeMajor ? 2 : 1);

        std::vector<float> destination(1024 * 3, -1.0f);
        // With a destination stride of 3, element h lands at index 3 × h, the last one at 3069.
        // The slots between must stay untouched, which the -1 at index 1 shows.
        view.copyFrame(99, destination.data(), 3);
        EXPECT_EQ(destination[0], 99000.0f);
        EXPECT_EQ(destination[3 * 1023], 99000.0f + 1023);
        EXPECT_EQ(destination[1], -1.0f);
        EXPECT_EQ(processingFailure([&] { view.copyFrame(100, destination.data(), 1); }), "Encoder frame index out of range: 100");
        EXPECT_EQ(processingFailure([&] { view.copyFrame(-1, destination.data(), 1); }), "Encoder frame index out of range: -1");
    }
    // Both axes of width H: the [1, H, T] reading wins.
    EXPECT_EQ(EncoderFrameView(encoderOutput({1, 4, 4}, false), 4, 4).timeAxis(), 2);
}

TEST(EncoderFrameView, FramesOfANegativeTimeStrideLieBehindFrameZero) {
    // Storage holds frames 2, 1, 0; the array's data pointer is at frame 0.
    std::vector<float> storage{20, 21, 10, 11, 0, 1};
    const auto array = std::make_shared<MLMultiArray>(storage.data() + 4, Shape{1, 3, 2}, Type::float32, Shape{6, -2, 1});
    EncoderFrameView view(array, 3, 2);
    std::vector<float> frame(2);
    // Frame 2 lies at offset 4 + 2 × (-2) = 0 in the storage. Treating the stride as unsigned, or
    // the data pointer as the lowest address, would miss it.
    view.copyFrame(2, frame.data(), 1);
    EXPECT_EQ(frame, (std::vector<float>{20, 21}));
}

// Holds if copyFrame can be called on a View. With a const type the reference is const too, so a
// member function that changes the view does not qualify.
template <class View>
concept CopiesFrames = requires(View& view, float* destination) { view.copyFrame(0, destination, 1); };

TEST(EncoderFrameView, CopiesFramesOfAHiddenMajorOutputInAnyOrder) {
    // [1, 3, 40] over padded storage with time running backwards: frame t, element h holds 1000 × t + h.
    const std::int64_t frames = 40;
    std::vector<float> storage(3 * 48);
    // Element h of frame t lies at offset 39 + 48 × h - t: frame 0 sits at the end of the 40 used
    // floats of a row, and 8 floats of padding follow. Frame 36, element 2 is at 39 + 96 - 36 =
    // 99.
    const auto array = std::make_shared<MLMultiArray>(storage.data() + frames - 1, Shape{1, 3, frames}, Type::float32,
                                                      Shape{3 * 48, 48, -1});
    for (std::int64_t t = 0; t < frames; ++t) {
        for (std::int64_t h = 0; h < 3; ++h) array->set({0, h, t}, 1000.0 * t + h);
    }
    // Copying serves frames from a gathered run that it changes: a shared, const view cannot copy.
    static_assert(CopiesFrames<EncoderFrameView> && !CopiesFrames<const EncoderFrameView>);
    EncoderFrameView view(array, 37, 3);
    // The order goes forward, far ahead, back and forward again, so frames gathered for one
    // request must not be handed out for another that they do not cover.
    for (const std::int64_t t : {0, 15, 16, 36, 3, 17, 31}) {
        std::vector<float> frame(3);
        view.copyFrame(t, frame.data(), 1);
        EXPECT_EQ(frame, (std::vector<float>{1000.0f * t, 1000.0f * t + 1, 1000.0f * t + 2})) << t;
    }
    std::vector<float> frame(3);
    EXPECT_EQ(processingFailure([&] { view.copyFrame(37, frame.data(), 1); }), "Encoder frame index out of range: 37");
}

// Each case breaks one requirement: three dimensions, a batch of 1, an axis of the hidden size, at
// least one frame, float32 values.
TEST(EncoderFrameView, RejectsMalformedOutputs) {
    const std::pair<std::function<void()>, std::string> cases[] = {
        {[] { EncoderFrameView(std::make_shared<MLMultiArray>(Shape{1, 1024}, Type::float32), 1, 1024); },
         "Invalid encoder output shape: [1, 1024]"},
        {[] { EncoderFrameView(std::make_shared<MLMultiArray>(Shape{2, 1024, 4}, Type::float32), 4, 1024); },
         "Unsupported batch dimension: 2"},
        {[] { EncoderFrameView(std::make_shared<MLMultiArray>(Shape{1, 640, 188}, Type::float32), 188, 1024); },
         "Encoder hidden size mismatch: [1, 640, 188], expected 1024"},
        {[] { EncoderFrameView(std::make_shared<MLMultiArray>(Shape{1, 1024, 188}, Type::float32), 0, 1024); },
         "Encoder output has no frames"},
        {[] { EncoderFrameView(std::make_shared<MLMultiArray>(Shape{1, 1024, 4}, Type::float16), 4, 1024); },
         "Unsupported encoder output type: float16"},
    };
    for (const auto& [body, message] : cases) EXPECT_EQ(processingFailure(body), message);

    std::vector<float> storage(8);
    const auto zeroStride = std::make_shared<MLMultiArray>(storage.data(), Shape{1, 4, 2}, Type::float32, Shape{8, 0, 1});
    // Construction accepts the zero stride on the hidden axis; it is refused only when a frame is
    // copied.
    EncoderFrameView view(zeroStride, 2, 4);
    EXPECT_EQ(processingFailure([&] { view.copyFrame(0, storage.data(), 1); }), "Invalid hidden stride: 0");
    // The storage has just eight floats, so a stride of 2^32 must be refused before the copy
    // writes its second element.
    EXPECT_EQ(processingFailure([&] { EncoderFrameView(encoderOutput({1, 4, 3}, false), 3, 4).copyFrame(0, storage.data(), std::int64_t{1} << 32); }),
              "Destination stride exceeds supported range");
}

// The projection may arrive as [1, 1, 640] or [1, 640, 1], and both must end up in the layout of
// the joint's decoder_step input.
TEST(TdtModelInference, NormalizesEitherDecoderLayoutIntoThePreparedStep) {
    const auto destination = ANEMemoryUtils::createAlignedArray({1, 640, 1}, Type::float32, true);
    for (const Shape& shape : {Shape{1, 1, 640}, Shape{1, 640, 1}}) {
        MLMultiArray projection(shape, Type::float32);
        for (std::int64_t i = 0; i < 640; ++i) projection.set(i, static_cast<double>(i));
        // A prepared array is filled and handed back, so the returned pointer is the destination
        // itself and no new array is made.
        EXPECT_EQ(TdtModelInference::normalizeDecoderProjection(projection, destination), destination);
        for (std::int64_t i = 0; i < 640; i += 97) ASSERT_EQ(destination->get(i), static_cast<double>(i));
    }
    // Without a destination, a new array of the fixed shape is made with the strides that
    // ANEMemoryUtils computes for it.
    const auto fresh = TdtModelInference::normalizeDecoderProjection(MLMultiArray(Shape{1, 640, 1}, Type::float32), nullptr);
    EXPECT_EQ(fresh->shape(), (Shape{1, 640, 1}));
    EXPECT_EQ(fresh->strides(), ANEMemoryUtils::calculateOptimalStrides({1, 640, 1}));
}

TEST(TdtModelInference, RejectsMalformedDecoderProjections) {
    const auto normalize = [](Shape shape, Type type = Type::float32, std::shared_ptr<MLMultiArray> destination = nullptr) {
        return processingFailure([&] { TdtModelInference::normalizeDecoderProjection(MLMultiArray(shape, type), destination); });
    };
    EXPECT_EQ(normalize({640}), "Invalid decoder projection rank: [640]");
    EXPECT_EQ(normalize({2, 640, 1}), "Unsupported decoder batch dimension: 2");
    EXPECT_EQ(normalize({1, 640, 1}, Type::float16), "Unsupported decoder projection type: float16");
    // 320 × 2 also makes 640 values, but no axis is 640 long, so the element count alone is not
    // enough.
    EXPECT_EQ(normalize({1, 320, 2}), "Decoder projection hidden size mismatch: [1, 320, 2]");
    EXPECT_EQ(normalize({1, 640, 2}), "Decoder projection time axis must be 1: [1, 640, 2]");
    EXPECT_EQ(normalize({1, 640, 1}, Type::float32, std::make_shared<MLMultiArray>(Shape{1, 640, 2}, Type::float32)),
              "Prepared decoder step shape mismatch: 1x640x2");
    // A destination of the wrong element type is reported with this same message, so the shape
    // printed here is the expected one.
    EXPECT_EQ(normalize({1, 640, 1}, Type::float32, std::make_shared<MLMultiArray>(Shape{1, 640, 1}, Type::int32)),
              "Prepared decoder step shape mismatch: 1x640x1");
}

// Runs joint steps on a scripted model over a small encoder output of 4 hidden values and 3
// frames. Each run makes its own arrays and model, so just the recorded encoder step outlives it.
class JointStepTest : public ::testing::Test {
protected:
    using Outputs = FixtureModel::Features;

    // Runs one joint step on a model that answers `outputs`.
    TdtJointDecision run(Outputs outputs, bool needsTopK, Type tokenIdType = Type::int32) {
        const auto model = FixtureModel("JointDecision")
                               .input("encoder_step", Type::float32, {1, 4, 1})
                               .input("decoder_step", Type::float32, {1, 640, 1})
                               .scripted([&](const Outputs& inputs, platform::coreml::MLState*) {
                                   // Copies the values out during the prediction, as the input
                                   // array is gone when run returns.
                                   seenEncoderStep = inputs.at("encoder_step").multiArrayValue()->floats();
                                   return outputs;
                               });
        EncoderFrameView view(encoderOutput({1, 4, 3}, false), 3, 4);
        const auto encoderStep = ANEMemoryUtils::createAlignedArray({1, 4, 1}, Type::float32, true);
        const auto decoderStep = ANEMemoryUtils::createAlignedArray({1, 640, 1}, Type::float32, true);
        const ReusableJointInputProvider provider(encoderStep, decoderStep);
        TdtModelInference inference;
        // The frame is copied through the raw pointer into the array that the provider also holds,
        // which is how the model gets to see it. The stride of the hidden axis goes along, so that
        // the values land where that array's layout expects them. The token id array takes its
        // type from the caller, so a test can have the id arrive as a float.
        return inference.runJointPrepared(view, 2, *model, encoderStep->data<float>(), encoderStep->strides()[1], provider,
                                          std::make_shared<MLMultiArray>(Shape{1, 1, 1}, tokenIdType),
                                          std::make_shared<MLMultiArray>(Shape{1, 1, 1}, Type::float32),
                                          std::make_shared<MLMultiArray>(Shape{1, 1, 1}, Type::int32), needsTopK);
    }

    // Sets the leading elements from the contents and leaves the rest alone, so an empty list
    // suits tests that care only about length or type. The contents must not be longer than the
    // array.
    static std::shared_ptr<MLMultiArray> values(Shape shape, Type type, std::vector<double> contents) {
        auto array = std::make_shared<MLMultiArray>(std::move(shape), type);
        for (std::size_t i = 0; i < contents.size(); ++i) array->set(static_cast<std::int64_t>(i), contents[i]);
        return array;
    }

    // The three outputs a joint step needs, without top-K; tests add those themselves.
    static Outputs decision(std::int64_t token, float probability, std::int64_t bin) {
        return {{"token_id", MLFeatureValue(values({1, 1, 1}, Type::int32, {static_cast<double>(token)}))},
                {"token_prob", MLFeatureValue(values({1, 1, 1}, Type::float32, {probability}))},
                {"duration", MLFeatureValue(values({1, 1, 1}, Type::int32, {static_cast<double>(bin)}))}};
    }

    std::vector<float> seenEncoderStep;
};

TEST_F(JointStepTest, ReadsTheDecisionAndTopKOnlyWhenAsked) {
    auto outputs = decision(8192, 0.25f, 3);
    // Top-K arrays with padded strides are read in logical order.
    std::vector<std::int32_t> idStorage{5, -1, 6, -1, 7};
    // The last stride of 2 picks storage elements 0, 2 and 4, which are 5, 6 and 7. Reading the
    // memory straight through would give 5, -1, 6.
    outputs.emplace("top_k_ids", MLFeatureValue(std::make_shared<MLMultiArray>(idStorage.data(), Shape{1, 1, 3}, Type::int32,
                                                                                Shape{6, 6, 2})));
    outputs.emplace("top_k_logits", MLFeatureValue(values({1, 1, 3}, Type::float32, {0.5, 0.25, 0.125})));

    auto result = run(outputs, true);
    // Frame 2 was requested, and its elements hold 1000 × 2 + h.
    EXPECT_EQ(seenEncoderStep, (std::vector<float>{2000, 2001, 2002, 2003}));
    EXPECT_EQ(result.token, 8192);
    EXPECT_EQ(result.probability, 0.25f);
    EXPECT_EQ(result.durationBin, 3);
    EXPECT_EQ(result.topKIds, (std::vector<std::int64_t>{5, 6, 7}));
    EXPECT_EQ(result.topKLogits, (std::vector<float>{0.5f, 0.25f, 0.125f}));

    // The model still returns top-K here, but it is left out of the result because it was not
    // asked for.
    result = run(outputs, false);
    EXPECT_FALSE(result.topKIds.has_value());
    EXPECT_FALSE(result.topKLogits.has_value());
    // Asking for top-K from a model that has none is no error; the fields stay empty.
    EXPECT_FALSE(run(decision(1, 1, 1), true).topKIds.has_value());
}

TEST_F(JointStepTest, RejectsMalformedOutputs) {
    auto onlyIds = decision(1, 1, 1);
    onlyIds.emplace("top_k_ids", MLFeatureValue(values({1, 1, 2}, Type::int32, {1, 2})));
    // A lone top_k_ids output passes as long as top-K is not wanted, since the pair is checked
    // only on request.
    EXPECT_NO_THROW(run(onlyIds, false));
    EXPECT_EQ(processingFailure([&] { run(onlyIds, true); }),
              "Joint decision top-K outputs must be present as a pair (top_k_ids + top_k_logits)");

    // Ids and logits belong together by index, so arrays of 5 and 4 cannot be paired.
    auto mismatched = decision(1, 1, 1);
    mismatched.emplace("top_k_ids", MLFeatureValue(values({1, 1, 5}, Type::int32, {})));
    mismatched.emplace("top_k_logits", MLFeatureValue(values({1, 1, 4}, Type::float32, {})));
    EXPECT_EQ(processingFailure([&] { run(mismatched, true); }), "Joint decision top-K length mismatch: 5 vs 4");

    auto halfLogits = decision(1, 1, 1);
    halfLogits.emplace("top_k_ids", MLFeatureValue(values({1, 1, 2}, Type::int32, {})));
    halfLogits.emplace("top_k_logits", MLFeatureValue(values({1, 1, 2}, Type::float16, {})));
    // The message gives the numeric value of the float16 type, not its name.
    EXPECT_EQ(processingFailure([&] { run(halfLogits, true); }), "Expected Float32 for top_k_logits, got 65552");

    // A token id that arrives as a float is not reinterpreted as an integer.
    EXPECT_EQ(processingFailure([&] { run(decision(3, 1, 1), false, Type::float32); }), "Expected Int32 for token_id, got 65568");
}

// The provider hands out the same two arrays it was given, compared by pointer. Values written
// into them between predictions therefore reach the model without a new provider.
TEST(ReusableJointInputProvider, WrapsItsTwoArrays) {
    const auto encoderStep = std::make_shared<MLMultiArray>(Shape{1, 4, 1}, Type::float32);
    const auto decoderStep = std::make_shared<MLMultiArray>(Shape{1, 640, 1}, Type::float32);
    const ReusableJointInputProvider provider(encoderStep, decoderStep);
    EXPECT_EQ(provider.featureNames(), (std::set<std::string>{"encoder_step", "decoder_step"}));
    EXPECT_EQ(provider.multiArray("encoder_step"), encoderStep);
    EXPECT_EQ(provider.multiArray("decoder_step"), decoderStep);
    // A name other than the two inputs gives an empty result, not an exception.
    EXPECT_FALSE(provider.featureValue("token_id").has_value());
}

}  // namespace
}  // namespace sonavox
