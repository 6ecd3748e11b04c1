/*
 * Greedy transducer decoding of a block of encoder output into token ids, the frame each was
 * emitted at, and an end-of-utterance flag. For each frame, a step predicts one token from the
 * frame plus the recurrent state and last token held in `state_`, either with one fused model or
 * with a decoder followed by a joint. Steps only read `state_`; the decoding loop commits a step's
 * result when it keeps the token. The state outlives a call, so successive blocks continue one
 * stream until `resetState` starts another.
 */
#include "Sonavox/ASR/Parakeet/Streaming/RnntDecoder.hpp"

#include "Sonavox/ASR/Parakeet/Streaming/EncoderCacheManager.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/RnntDecoderError.hpp"
#include "platform/CoreML/MLFeatureProvider.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/CoreML/MLMultiArray.hpp"

namespace sonavox {
namespace {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLFeatureProvider;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

// Only element 0 is written, so the shape must hold exactly one element, as {1, 1} and {1} do
// here.
std::shared_ptr<MLMultiArray> int32Array(std::vector<std::int64_t> shape, std::int32_t value) {
    auto array = std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::int32);
    array->set(0, value);
    return array;
}

// An empty array counts as missing too, because callers go on to read element 0 or feed the array
// back as state.
std::shared_ptr<MLMultiArray> required(const MLFeatureProvider& output, const char* name) {
    auto array = output.multiArray(name);
    if (!array || array->count() == 0) throw RnntDecoderError::missingOutput(name);
    return array;
}

// Frame `t` of a [1, D, T] array (or its last time step) as a fresh [1, D, 1] float32 array,
// read through the source's strides.
std::shared_ptr<MLMultiArray> column(const MLMultiArray& source, std::int64_t t) {
    const std::int64_t depth = source.shape()[1];
    auto step = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, depth, 1}, MLMultiArrayDataType::float32);
    float* out = step->data<float>();
    for (std::int64_t d = 0; d < depth; ++d) out[d] = static_cast<float>(source.get({0, d, t}));
    return step;
}

std::shared_ptr<MLMultiArray> zeroState() {
    return EncoderCacheManager::createZeroArray({RnntDecoder::layers, 1, RnntDecoder::hiddenSize},
                                                MLMultiArrayDataType::float32);
}

}  // namespace

RnntDecoder::RnntDecoder(std::shared_ptr<const platform::coreml::MLModel> decoderModel,
                         std::shared_ptr<const platform::coreml::MLModel> jointModel,
                         std::shared_ptr<const platform::coreml::MLModel> fusedModel)
    : decoderModel_(std::move(decoderModel)), jointModel_(std::move(jointModel)), fusedModel_(std::move(fusedModel)) {
    resetState();
}

// With nothing emitted yet, blank stands in as the previous token fed to the first step.
void RnntDecoder::resetState() { state_ = {zeroState(), zeroState(), blankId}; }

RnntDecoder::DecodeResult RnntDecoder::decodeWithEOU(const MLMultiArray& encoderOutput, std::int64_t,
                                                     std::int64_t skipFrames, std::optional<std::int64_t> validOutLen) {
    DecodeResult result;
    const std::int64_t frames = encoderOutput.shape().size() == 3 ? encoderOutput.shape()[2] : 0;
    // A valid length beyond the array is cut to its size. With 10 frames, a valid length of 7 and
    // 2 skipped, t runs from 2 to 6; reported frames count from the array's start, skipped ones
    // included.
    const std::int64_t end = validOutLen ? std::min(frames, *validOutLen) : frames;
    for (std::int64_t t = std::max<std::int64_t>(skipFrames, 0); t < end; ++t) {
        const auto encoderStep = column(encoderOutput, t);
        // A frame may yield several tokens: A, B, blank costs three predictions and records t
        // twice. The cap ends a frame that never gives blank.
        for (int symbol = 0; symbol < maxSymbolsPerStep; ++symbol) {
            // The fused model wins when present; otherwise both separate models must be set, since
            // `referenceStep` dereferences them.
            const Step step = fusedModel_ ? fusedStep(encoderStep) : referenceStep(encoderStep);
            // Returns before the commit below, so this token is neither reported nor fed back, and
            // later frames of the block stay undecoded.
            if (step.token == eouId) {
                result.eouDetected = true;
                return result;
            }
            // The step's new state is dropped with the blank, so the next frame starts from the
            // same token and state.
            if (step.token == blankId) break;
            result.tokenIds.push_back(step.token);
            result.tokenFrames.push_back(t);
            state_ = {step.hState, step.cState, step.token};
        }
    }
    return result;
}

RnntDecoder::Step RnntDecoder::fusedStep(const std::shared_ptr<MLMultiArray>& encoderStep) const {
    const auto output = fusedModel_->prediction(MLDictionaryFeatureProvider({{"targets", int32Array({1, 1}, state_.lastToken)},
                                                                             {"h_in", state_.hState},
                                                                             {"c_in", state_.cState},
                                                                             {"encoder_step", encoderStep}}));
    const auto token = required(*output, "token_id");
    return {static_cast<std::int32_t>(token->get(0)), required(*output, "h_out"), required(*output, "c_out")};
}

RnntDecoder::Step RnntDecoder::referenceStep(const std::shared_ptr<MLMultiArray>& encoderStep) const {
    const auto prediction = decoderModel_->prediction(MLDictionaryFeatureProvider({{"targets", int32Array({1, 1}, state_.lastToken)},
                                                                                   {"target_length", int32Array({1}, 1)},
                                                                                   {"h_in", state_.hState},
                                                                                   {"c_in", state_.cState}}));
    const auto decoderOutput = prediction->multiArray("decoder");
    if (!decoderOutput) throw RnntDecoderError::missingOutput("decoder");
    const auto& shape = decoderOutput->shape();
    // Of several time steps only the last goes to the joint, e.g. index 1 of [1, D, 2]; a single
    // step is passed on as it is.
    const auto decoderStep = shape.size() == 3 && shape[2] >= 2 ? column(*decoderOutput, shape[2] - 1) : decoderOutput;
    const auto joint = jointModel_->prediction(
        MLDictionaryFeatureProvider({{"encoder_step", encoderStep}, {"decoder_step", decoderStep}}));
    const auto token = required(*joint, "token_id");
    // The token comes from the joint, but the recurrent state comes from the decoder's prediction.
    return {static_cast<std::int32_t>(token->get(0)), required(*prediction, "h_out"), required(*prediction, "c_out")};
}

}  // namespace sonavox
