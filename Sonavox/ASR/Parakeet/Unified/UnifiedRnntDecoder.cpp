/*
 * Greedy transducer decoding over a range of encoder frames. The prediction network's output is
 * paired with one frame at a time in the joint model, which names a token or blank; a token is
 * recorded and fed back through the prediction network, a blank moves on to the next frame.
 * Recurrent state and last token persist between `decode` calls, so consecutive ranges continue
 * one utterance until `reset`.
 */
#include "Sonavox/ASR/Parakeet/Unified/UnifiedRnntDecoder.hpp"

#include <limits>

#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/EncoderCacheManager.hpp"
#include "Sonavox/ASR/Parakeet/Unified/UnifiedDecoderFeatureProvider.hpp"
#include "Sonavox/ASR/Parakeet/Unified/UnifiedJointDecisionFeatureProvider.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/CoreML/MLMultiArray.hpp"
#include "platform/Foundation/Precondition.hpp"

namespace sonavox {
namespace {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

// Writes element 0 only, so it suits the one-element shapes used here.
std::shared_ptr<MLMultiArray> int32Array(std::vector<std::int64_t> shape, std::int32_t value) {
    auto array = std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::int32);
    array->set(0, value);
    return array;
}

// Copies frame `t` of the first batch entry into a packed [1, D, 1] array. Indexing goes through
// the strides because the encoder's array need not be contiguous.
std::shared_ptr<MLMultiArray> encoderStep(const MLMultiArray& encoded, std::int64_t t) {
    const std::int64_t depth = encoded.shape()[1];
    auto step = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, depth, 1}, MLMultiArrayDataType::float32);
    const float* in = encoded.data<float>();
    const auto& strides = encoded.strides();
    float* out = step->data<float>();
    for (std::int64_t i = 0; i < depth; ++i) out[i] = in[t * strides[2] + i * strides[1]];
    return step;
}

}  // namespace

UnifiedRnntDecoder::UnifiedRnntDecoder(std::shared_ptr<const platform::coreml::MLModel> decoderModel,
                                       std::shared_ptr<const platform::coreml::MLModel> jointDecisionModel,
                                       UnifiedConfig config)
    : decoderModel_(std::move(decoderModel)), jointDecisionModel_(std::move(jointDecisionModel)), config_(config) {
    platform::foundation::precondition(config_.maxSymbolsPerFrame >= 0, "the symbol limit is not negative");
    // `reset` and `decode` narrow the blank id to 32 bits; an id out of range would change value
    // and no longer match the joint's blank.
    platform::foundation::precondition(config_.blankIdx >= std::numeric_limits<std::int32_t>::min() &&
                                           config_.blankIdx <= std::numeric_limits<std::int32_t>::max(),
                                       "the blank id fits 32 bits");
    reset();
}

std::shared_ptr<MLMultiArray> UnifiedRnntDecoder::zeroState() const {
    return EncoderCacheManager::createZeroArray({config_.decoderLayers, 1, config_.decoderHidden},
                                                MLMultiArrayDataType::float32);
}

void UnifiedRnntDecoder::reset() {
    // Both arrays are created before either member changes, so a failed allocation leaves the old
    // state whole.
    auto hidden = zeroState();
    auto cell = zeroState();
    hState_ = std::move(hidden);
    cState_ = std::move(cell);
    lastToken_ = static_cast<std::int32_t>(config_.blankIdx);
}

// Advances the prediction network by one token from the given state and returns the new state
// without touching the members; `decode` chooses what to keep.
UnifiedRnntDecoder::DecoderStep UnifiedRnntDecoder::runDecoder(std::int32_t token,
                                                               const std::shared_ptr<MLMultiArray>& hidden,
                                                               const std::shared_ptr<MLMultiArray>& cell) const {
    const auto output = decoderModel_->prediction(
        UnifiedDecoderFeatureProvider(int32Array({1, 1}, token), int32Array({1}, 1), hidden, cell));
    DecoderStep step{output->multiArray("decoder"), output->multiArray("h_out"), output->multiArray("c_out")};
    if (!step.output || !step.hidden || !step.cell) throw ASRError::processingFailed("Unified decoder failed");
    return step;
}

// The kept state is the one before `lastToken_` was consumed. After emitting A then B, `hState_`
// and `cState_` are the state after A and `lastToken_` is B, so the first `runDecoder` here feeds
// B again and rebuilds the output the previous call ended with.
std::vector<UnifiedRnntDecoder::Emission> UnifiedRnntDecoder::decode(const MLMultiArray& encoded, std::int64_t first,
                                                                     std::int64_t end, std::int64_t globalFrameOffset) {
    auto committedHidden = hState_, committedCell = cState_;
    std::int32_t committedToken = lastToken_;
    auto current = runDecoder(committedToken, committedHidden, committedCell);
    std::vector<Emission> emissions;
    const auto blank = static_cast<std::int32_t>(config_.blankIdx);
    for (std::int64_t t = first; t < end; ++t) {
        const auto step = encoderStep(encoded, t);
        // The limit bounds a frame whose joint never gives blank; on reaching it, decoding moves
        // to the next frame with the prediction output kept.
        for (std::int64_t symbol = 0; symbol < config_.maxSymbolsPerFrame; ++symbol) {
            const auto joint = jointDecisionModel_->prediction(UnifiedJointDecisionFeatureProvider(step, current.output));
            const auto token = joint->multiArray("token_id");
            if (!token || token->count() == 0) throw ASRError::processingFailed("Unified joint decision missing token_id");
            const auto k = static_cast<std::int32_t>(token->get(0));
            // Blank leaves `current` as it is, so the next frame needs no new prediction run.
            if (k == blank) break;
            const auto probability = joint->multiArray("token_prob");
            // `t` indexes `encoded` itself, not the distance from `first`, so the offset must be
            // the global position of frame 0. A missing probability is recorded as 0 and does not
            // fail the decode.
            emissions.push_back({k, globalFrameOffset + t,
                                 probability && probability->count() > 0 ? static_cast<float>(probability->get(0)) : 0.0f});
            // Takes the state before `k` is fed, so this must precede the `runDecoder` call that
            // overwrites `current`.
            committedHidden = current.hidden, committedCell = current.cell, committedToken = k;
            current = runDecoder(k, committedHidden, committedCell);
        }
    }
    // Members change only after the whole range succeeds; an exception from a model leaves the
    // state from before the call.
    hState_ = committedHidden, cState_ = committedCell, lastToken_ = committedToken;
    return emissions;
}

}  // namespace sonavox
