/*
 * Pins down the state a TDT decoder carries between calls, its default settings, and the lookup
 * from a duration bin index to a duration. The state holds its hidden and cell tensors through
 * shared pointers, so some checks compare pointers, to see whether storage is shared, and others
 * compare the floats inside. Updating swaps in the tensors a model returns, while a deep copy gets
 * tensors of its own.
 */
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderState.hpp"

#include <gtest/gtest.h>

#include <type_traits>

#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtConfig.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDurationMapping.hpp"
#include "Sonavox/Shared/ANEMemoryUtils.hpp"

namespace sonavox {
namespace {

using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using Type = platform::coreml::MLMultiArrayDataType;
using Shape = std::vector<std::int64_t>;

TEST(TdtConfig, DefaultsAreTheDecodersSettings) {
    const auto& config = TdtConfig::default_();
    EXPECT_TRUE(config.includeTokenDuration);
    EXPECT_EQ(config.maxSymbolsPerStep, 10);
    // Bin values equal their indices here, so index 4 maps to duration 4.
    EXPECT_EQ(config.durationBins, (std::vector<std::int64_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(config.blankId, 8192);
    EXPECT_EQ(config.boundarySearchFrames, 20);
    EXPECT_EQ(config.maxTokensPerChunk, 150);
    EXPECT_EQ(config.consecutiveBlankLimit, 5);
}

TEST(TdtDecoderState, StartsZeroedWithNothingCarried) {
    const TdtDecoderState state(2);
    for (const auto& tensor : {state.hiddenState, state.cellState}) {
        EXPECT_EQ(tensor->shape(), (Shape{2, 1, 640}));
        EXPECT_EQ(tensor->dataType(), Type::float32);
        // Two layers of 1 x 640 give 1280 values.
        EXPECT_EQ(tensor->floats(), std::vector<float>(1280, 0.0f));
    }
    // Both tensors are all zeros, so only their pointers can show that they are separate.
    EXPECT_NE(state.hiddenState, state.cellState);
    EXPECT_FALSE(state.lastToken || state.predictorOutput || state.timeJump);
}

TEST(TdtDecoderState, AllocationFailuresAreThrownNotFatal) {
    // The argument becomes the first dimension of the tensor shape, so -1 asks for a shape that
    // cannot be allocated.
    EXPECT_THROW(TdtDecoderState(-1), ANEMemoryUtils::ANEMemoryError);
    EXPECT_THROW(TdtDecoderState::make(-1), ANEMemoryUtils::ANEMemoryError);
}

// Decoding updates the tensors in place: a plain copy sharing them would let decoding with the
// copy change the original, so states only move and `from` copies them whole.
TEST(TdtDecoderState, StatesOnlyMoveAndFromCopiesDeeply) {
    static_assert(!std::is_copy_constructible_v<TdtDecoderState> && !std::is_copy_assignable_v<TdtDecoderState>);
    static_assert(std::is_nothrow_move_constructible_v<TdtDecoderState>);

    TdtDecoderState state(1);
    state.lastToken = 7;
    state.timeJump = -2;
    state.predictorOutput = std::make_shared<MLMultiArray>(Shape{1, 640, 1}, Type::float32);
    // Opposite signs make the tensors differ everywhere but at index 0, so a copy that swapped
    // them would fail.
    for (std::int64_t i = 0; i < 640; ++i) {
        state.hiddenState->set(i, static_cast<double>(i));
        state.cellState->set(i, -static_cast<double>(i));
    }

    const auto copy = TdtDecoderState::from(state);
    EXPECT_NE(copy.hiddenState, state.hiddenState);
    EXPECT_EQ(copy.hiddenState->floats(), state.hiddenState->floats());
    EXPECT_EQ(copy.cellState->floats(), state.cellState->floats());
    EXPECT_EQ(copy.lastToken, 7);
    EXPECT_EQ(copy.timeJump, -2);
    // Unlike the last token and the time jump, the predictor output set above is not carried over.
    EXPECT_EQ(copy.predictorOutput, nullptr);
    // The const copy still allows this write, because constness covers the pointer and not the
    // tensor behind it.
    copy.hiddenState->set(5, 99);
    EXPECT_EQ(state.hiddenState->get(5), 5.0);
}

TEST(TdtDecoderState, UpdateTakesOnlyTheStateOutputsPresent) {
    TdtDecoderState state(1);
    const auto cell = state.cellState;
    const auto newHidden = std::make_shared<MLMultiArray>(Shape{1, 1, 640}, Type::float32);
    // The hidden tensor is adopted by pointer, without copying. The cell output is present but
    // holds an integer instead of a tensor, so the old cell state stays.
    state.update(platform::coreml::MLDictionaryFeatureProvider({{"h_out", MLFeatureValue(newHidden)},
                                                                {"c_out", MLFeatureValue::withInt64(3)}}));
    EXPECT_EQ(state.hiddenState, newHidden);
    EXPECT_EQ(state.cellState, cell);
}

TEST(TdtDurationMapping, MapsBinsAndRejectsIndicesOutside) {
    const std::vector<std::int64_t> bins{0, 1, 2, 3, 4};
    EXPECT_EQ(TdtDurationMapping::mapDurationBin(4, bins), 4);
    // Bins that differ from their indices show that the bin's value is returned, not the index.
    EXPECT_EQ(TdtDurationMapping::mapDurationBin(0, {5, 6}), 5);
    // With five bins, 5 is the first index past the end and -1 the first below the start.
    for (const std::int64_t index : {5, -1}) {
        try {
            TdtDurationMapping::mapDurationBin(index, bins);
            FAIL();
        } catch (const ASRError& error) {
            EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
            EXPECT_EQ(error.message(), "Duration bin index out of range: " + std::to_string(index));
        }
    }
}

}  // namespace
}  // namespace sonavox
