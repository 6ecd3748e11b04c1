/*
 * Checks the RNNT greedy decoding loop against scripted decoder and joint models, so that the
 * expected tokens follow from a small function instead of trained weights. The encoder output
 * carries the frame number and the decoder output carries the last token fed; the joint reads both
 * and asks the test's function for the next token. That makes the token limit per frame, the frame
 * range, the end-of-utterance stop and the state carried between calls visible in the results. The
 * same script can leave out outputs to provoke errors.
 */
#include "Sonavox/ASR/Parakeet/Streaming/RnntDecoder.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "Sonavox/ASR/Parakeet/Streaming/RnntDecoderError.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/CoreML/MLMultiArray.hpp"
#include "tests/support/FixtureModel.hpp"

namespace sonavox {
namespace {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using testsupport::FixtureModel;
using Features = FixtureModel::Features;

// The shape is moved into the array, so the loop bound comes from count(); a zero dimension gives
// no iterations.
std::shared_ptr<MLMultiArray> filled(std::vector<std::int64_t> shape, MLMultiArrayDataType type, double value) {
    auto array = std::make_shared<MLMultiArray>(std::move(shape), type);
    for (std::int64_t i = 0; i < array->count(); ++i) array->set(i, value);
    return array;
}

// An encoder output [1, 2, T] whose frame t holds t in channel 0.
std::shared_ptr<MLMultiArray> frames(std::int64_t count) {
    auto array = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 2, count}, MLMultiArrayDataType::float32);
    for (std::int64_t t = 0; t < count; ++t) array->set({0, 0, t}, static_cast<double>(t));
    return array;
}

// The model callbacks capture this object by pointer, so a Scripted must outlive the decoder made
// from it. That is why the tests keep it in a named variable.
struct Scripted {
    // The joint's token for a frame and the last token fed to the decoder.
    std::function<int(int frame, int lastToken)> choose;
    // The last dimension is the number of time steps; the steps test sets it to 3.
    std::vector<std::int64_t> decoderShape{1, 640, 1};
    std::set<std::string> missing;
    bool emptyToken = false;

    RnntDecoder decoder() const {
        FixtureModel decoderModel("decoder");
        decoderModel.input("targets", MLMultiArrayDataType::int32, {1, 1})
            .input("target_length", MLMultiArrayDataType::int32, {1})
            .input("h_in", MLMultiArrayDataType::float32, {1, 1, 640})
            .input("c_in", MLMultiArrayDataType::float32, {1, 1, 640});
        // A missing output is left out of the model's description here and out of its results
        // below, so the two agree.
        if (!missing.contains("decoder")) decoderModel.output("decoder", MLMultiArrayDataType::float32, decoderShape);
        for (const char* name : {"h_out", "c_out"}) {
            if (!missing.contains(name)) decoderModel.output(name, MLMultiArrayDataType::float32, {1, 1, 640});
        }
        auto prediction = decoderModel.scripted([this](const Features& inputs, platform::coreml::MLState*) {
            const int last = static_cast<int>(inputs.at("targets").multiArrayValue()->get(0));
            Features out;
            // The last time step carries the fed token.
            auto output = filled(decoderShape, MLMultiArrayDataType::float32, -1);
            // Earlier time steps stay at -1. If the decoder took the wrong step, the joint would
            // see -1 as the last token instead of the one fed.
            output->set({0, 0, decoderShape[2] - 1}, last);
            if (!missing.contains("decoder")) out.emplace("decoder", output);
            if (!missing.contains("h_out")) out.emplace("h_out", filled({1, 1, 640}, MLMultiArrayDataType::float32, last));
            if (!missing.contains("c_out")) out.emplace("c_out", filled({1, 1, 640}, MLMultiArrayDataType::float32, last));
            return out;
        });
        FixtureModel jointModel("joint");
        jointModel.input("encoder_step", MLMultiArrayDataType::float32, {1, 2, 1})
            .input("decoder_step", MLMultiArrayDataType::float32, decoderShape[2] >= 2 ? std::vector<std::int64_t>{1, 640, 1} : decoderShape);
        if (!missing.contains("token_id")) jointModel.output("token_id", MLMultiArrayDataType::int32, {emptyToken ? 0 : 1});
        auto joint = jointModel.scripted([this](const Features& inputs, platform::coreml::MLState*) {
            // Element 0 is channel 0 of the single frame, where frames() wrote the frame number.
            const int frame = static_cast<int>(inputs.at("encoder_step").multiArrayValue()->get(0));
            const int last = static_cast<int>(inputs.at("decoder_step").multiArrayValue()->get(0));
            Features out;
            if (missing.contains("token_id")) return out;
            // The empty case is an output that exists but holds no element, unlike a missing one.
            auto token = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{emptyToken ? 0 : 1}, MLMultiArrayDataType::int32);
            if (!emptyToken) token->set(0, choose(frame, last));
            out.emplace("token_id", token);
            return out;
        });
        return RnntDecoder(prediction, joint);
    }
};

// In frame 1 the blank state gives 100 and 100 gives 101; the limit then moves on before 102.
// Frame 2 gives blank, and frame 3 gives 7 once, since a last token of 7 yields blank.
TEST(RnntDecoder, AtMostTwoTokensPerFrameWithFramesOfThisOutput) {
    // Frame 1 would give three tokens (100, 101, 102); frame 3 one.
    const Scripted script{[](int frame, int last) {
        if (frame == 1) return last == RnntDecoder::blankId ? 100 : (last < 102 ? last + 1 : RnntDecoder::blankId);
        if (frame == 3 && last != 7) return 7;
        return int(RnntDecoder::blankId);
    }};
    auto decoder = script.decoder();
    // The 9000 must not show up in tokenFrames: they count from the start of this encoder output.
    const auto result = decoder.decodeWithEOU(*frames(5), 9000, 0, std::nullopt);
    EXPECT_EQ(result.tokenIds, (std::vector<std::int64_t>{100, 101, 7}));
    EXPECT_EQ(result.tokenFrames, (std::vector<std::int64_t>{1, 1, 3}));
    EXPECT_FALSE(result.eouDetected);
    EXPECT_EQ(decoder.state().lastToken, 7);
    // Only the valid frames and those after the skipped ones.
    decoder.resetState();
    EXPECT_EQ(decoder.state().lastToken, RnntDecoder::blankId);
    EXPECT_EQ(decoder.state().hState->floats(), std::vector<float>(640, 0.0f));
    // Three valid frames cover 0 to 2, so the 7 of frame 3 is not reached.
    EXPECT_EQ(decoder.decodeWithEOU(*frames(5), 0, 0, 3).tokenIds, (std::vector<std::int64_t>{100, 101}));
    decoder.resetState();
    // Skipping two frames starts at frame 2, yet the token is still reported at 3, not at 1.
    // Skipping all five leaves nothing to decode.
    EXPECT_EQ(decoder.decodeWithEOU(*frames(5), 0, 2, std::nullopt).tokenFrames, std::vector<std::int64_t>{3});
    EXPECT_TRUE(decoder.decodeWithEOU(*frames(5), 0, 5, std::nullopt).tokenIds.empty());
}

TEST(RnntDecoder, TheEndOfUtteranceTokenStopsTheChunkAndLeavesTheState) {
    // Frames after the first would give 5, so an empty token list proves that decoding stopped at
    // once.
    const Scripted script{[](int frame, int) { return frame == 0 ? int(RnntDecoder::eouId) : 5; }};
    auto decoder = script.decoder();
    const auto before = decoder.state();
    const auto result = decoder.decodeWithEOU(*frames(4), 0, 0, std::nullopt);
    EXPECT_TRUE(result.eouDetected);
    EXPECT_TRUE(result.tokenIds.empty());
    EXPECT_EQ(decoder.state().lastToken, before.lastToken);
    // Compares pointers: the hidden state must be the very same array, so the end-of-utterance
    // token was not fed to the decoder.
    EXPECT_EQ(decoder.state().hState, before.hState);
}

TEST(RnntDecoder, SeveralDecoderStepsUseTheLastAndMissingOutputsAreNamed) {
    // Frame 0 gives 9 only after blank, then blank after 9, so one token is expected.
    Scripted script{[](int frame, int last) { return frame == 0 && last == RnntDecoder::blankId ? 9 : int(RnntDecoder::blankId); }};
    script.decoderShape = {1, 640, 3};
    EXPECT_EQ(script.decoder().decodeWithEOU(*frames(2), 0, 0, std::nullopt).tokenIds, std::vector<std::int64_t>{9});

    // One output is removed at a time, and the error must carry exactly that name.
    for (const std::string name : {"decoder", "token_id", "h_out", "c_out"}) {
        Scripted broken{[](int, int) { return 9; }};
        broken.missing = {name};
        auto decoder = broken.decoder();
        try {
            decoder.decodeWithEOU(*frames(2), 0, 0, std::nullopt);
            // Reached only when nothing was thrown, which would otherwise pass unnoticed.
            ADD_FAILURE() << name;
        } catch (const RnntDecoderError& error) {
            EXPECT_EQ(error.outputName(), name);
            EXPECT_EQ(std::string(error.what()), "RNNT decoder missing expected output: " + name);
        }
    }
    // A token output without elements must raise the same error type instead of being read.
    Scripted empty{[](int, int) { return 9; }};
    empty.emptyToken = true;
    EXPECT_THROW(empty.decoder().decodeWithEOU(*frames(2), 0, 0, std::nullopt), RnntDecoderError);
}

}  // namespace
}  // namespace sonavox
