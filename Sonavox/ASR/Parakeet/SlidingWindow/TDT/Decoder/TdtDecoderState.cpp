/*
 * Builds, copies and advances the recurrent state that the prediction network reads and writes. A
 * new state starts with both tensors at zero, and each network run then goes through `update`,
 * which takes over the arrays it returned. `from` gives a result its own snapshot, so later
 * in-place decoding cannot change it.
 */
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderState.hpp"

#include "Sonavox/Shared/ANEMemoryUtils.hpp"
#include "Sonavox/Shared/ASRConstants.hpp"
#include "Sonavox/Shared/MLMultiArrayExtensions.hpp"

namespace sonavox {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

TdtDecoderState::TdtDecoderState(std::int64_t decoderLayers) {
    const std::vector<std::int64_t> shape{decoderLayers, 1, ASRConstants::decoderHiddenSize};
    hiddenState = ANEMemoryUtils::createAlignedArray(shape, MLMultiArrayDataType::float32, true);
    cellState = ANEMemoryUtils::createAlignedArray(shape, MLMultiArrayDataType::float32, true);
    resetData(*hiddenState, 0);
    resetData(*cellState, 0);
}

TdtDecoderState::TdtDecoderState(std::shared_ptr<MLMultiArray> hiddenState, std::shared_ptr<MLMultiArray> cellState)
    : hiddenState(std::move(hiddenState)), cellState(std::move(cellState)) {}

TdtDecoderState TdtDecoderState::make(std::int64_t decoderLayers) { return TdtDecoderState(decoderLayers); }

TdtDecoderState TdtDecoderState::from(const TdtDecoderState& other) {
    auto hidden = std::make_shared<MLMultiArray>(other.hiddenState->shape(), MLMultiArrayDataType::float32);
    // Copying the contents matters: sharing the pointer would let the next in-place step alter the
    // copy as well.
    copyData(*hidden, *other.hiddenState);
    auto cell = std::make_shared<MLMultiArray>(other.cellState->shape(), MLMultiArrayDataType::float32);
    copyData(*cell, *other.cellState);
    TdtDecoderState copy(std::move(hidden), std::move(cell));
    copy.lastToken = other.lastToken;
    copy.timeJump = other.timeJump;
    return copy;
}

void TdtDecoderState::update(const platform::coreml::MLFeatureProvider& provider) {
    // Each tensor is replaced on its own, so an output that is absent leaves the earlier tensor in
    // place.
    if (auto hidden = provider.multiArray("h_out")) hiddenState = std::move(hidden);
    if (auto cell = provider.multiArray("c_out")) cellState = std::move(cell);
}

}  // namespace sonavox
