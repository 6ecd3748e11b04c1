/*
 * Runs single steps of the joint model and brings the decoder's output into the layout the joint
 * expects. A joint step copies one encoder frame into the input storage, points the prediction at
 * reusable output arrays, then checks count and type of each output before reading it. The decoder
 * projection must have been normalised into the "decoder_step" array before that step runs.
 * Malformed shapes, types or missing outputs end in ASRError::processingFailed.
 */
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtModelInference.hpp"

#include <limits>
#include <string>

#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "Sonavox/Shared/ANEMemoryUtils.hpp"
#include "Sonavox/Shared/ASRConstants.hpp"
#include "platform/Accelerate/VectorOperations.hpp"
#include "platform/CoreML/MLMultiArray.hpp"

namespace sonavox {
namespace {

using platform::coreml::MLFeatureProvider;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

constexpr std::int64_t decoderHiddenSize = ASRConstants::decoderHiddenSize;

// Guards the narrowing casts of strides in normalizeDecoderProjection; negative values within the
// 32-bit range pass too.
bool fitsInt32(std::int64_t value) {
    return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
}

// Callers here ask only for int32 or float32, the two types the message can name. The type found
// is printed as its numeric enum value.
void requireDataType(const MLMultiArray& array, MLMultiArrayDataType expected, const std::string& key) {
    if (array.dataType() == expected) return;
    throw ASRError::processingFailed(std::string(expected == MLMultiArrayDataType::int32 ? "Expected Int32 for "
                                                                                         : "Expected Float32 for ") +
                                     key + ", got " + std::to_string(static_cast<std::int32_t>(array.dataType())));
}

// A top-K output in logical order; nothing when the feature is absent or not an array.
template <typename Element>
std::optional<std::vector<Element>> extractArray(const MLFeatureProvider& provider, const std::string& key,
                                                 MLMultiArrayDataType dataType) {
    const auto array = provider.multiArray(key);
    if (!array) return std::nullopt;
    requireDataType(*array, dataType, key);
    std::vector<Element> values(static_cast<std::size_t>(array->count()));
    // Elements are read through the array's index operator and not from raw memory, so the result
    // does not depend on how the array is strided.
    for (std::int64_t i = 0; i < array->count(); ++i) values[static_cast<std::size_t>(i)] = static_cast<Element>((*array)[i]);
    return values;
}

std::optional<std::vector<std::int64_t>> extractInt32Array(const MLFeatureProvider& provider, const std::string& key) {
    return extractArray<std::int64_t>(provider, key, MLMultiArrayDataType::int32);
}

std::optional<std::vector<float>> extractFloat32Array(const MLFeatureProvider& provider, const std::string& key) {
    return extractArray<float>(provider, key, MLMultiArrayDataType::float32);
}

// Whether the backings are exactly these three, which the map keeps in this name order.
bool holdsJointBackings(const std::map<std::string, std::shared_ptr<MLMultiArray>>& backings,
                        const std::shared_ptr<MLMultiArray>& duration, const std::shared_ptr<MLMultiArray>& tokenId,
                        const std::shared_ptr<MLMultiArray>& tokenProb) {
    // This check must come first: next() below dereferences and advances the iterator three times
    // without testing for the end.
    if (backings.size() != 3) return false;
    auto entry = backings.begin();
    // Compares the pointer, not the contents, so a different array with equal numbers counts as a
    // mismatch. Each call also advances the iterator, which ties the calls to the map's key order.
    const auto next = [&](const char* name, const std::shared_ptr<MLMultiArray>& backing) {
        const bool same = entry->first == name && entry->second == backing;
        ++entry;
        return same;
    };
    // The names must stay in ascending order, as std::map iterates. A mismatch stops the chain
    // early, which is harmless because the iterator is local.
    return next("duration", duration) && next("token_id", tokenId) && next("token_prob", tokenProb);
}

std::string dimensionsText(const std::vector<std::int64_t>& shape) {
    std::string text;
    // A shape of {1, 640, 1} becomes "1x640x1", and an empty shape becomes an empty string.
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? "x" : "") + std::to_string(shape[i]);
    return text;
}

}  // namespace

TdtJointDecision TdtModelInference::runJointPrepared(EncoderFrameView& encoderFrames, std::int64_t timeIndex,
                                                     const platform::coreml::MLModel& model, float* encoderDestPtr,
                                                     std::int64_t encoderDestStride,
                                                     const MLFeatureProvider& inputProvider,
                                                     const std::shared_ptr<MLMultiArray>& tokenIdBacking,
                                                     const std::shared_ptr<MLMultiArray>& tokenProbBacking,
                                                     const std::shared_ptr<MLMultiArray>& durationBacking,
                                                     bool needsTopK) {
    // The frame has to be in place before prediction() runs, because inputProvider reads the same
    // storage. A copy made later would pair this decoder step with the previous frame.
    encoderFrames.copyFrame(timeIndex, encoderDestPtr, encoderDestStride);
    // Consecutive joint steps pass the same backings; the map is rebuilt only after another step.
    auto& backings = predictionOptions.outputBackings;
    if (!holdsJointBackings(backings, durationBacking, tokenIdBacking, tokenProbBacking)) {
        backings = {{"token_id", tokenIdBacking}, {"token_prob", tokenProbBacking}, {"duration", durationBacking}};
    }
    const auto output = model.prediction(inputProvider, predictionOptions);

    // Outputs are fetched by name from the returned provider and not from the backings, so a
    // missing one is noticed here.
    const auto tokenId = output->multiArray("token_id");
    if (!tokenId) throw ASRError::processingFailed("Joint decision output missing token_id");
    const auto tokenProb = output->multiArray("token_prob");
    if (!tokenProb) throw ASRError::processingFailed("Joint decision output missing token_prob");
    const auto duration = output->multiArray("duration");
    if (!duration) throw ASRError::processingFailed("Joint decision output missing duration");
    // Exactly one element each is required, since the reads below take just the first element
    // through a raw pointer.
    if (tokenId->count() != 1 || tokenProb->count() != 1 || duration->count() != 1) {
        throw ASRError::processingFailed("Joint decision returned unexpected tensor shapes");
    }
    // The typed reads below reinterpret raw memory, so the element type must be confirmed before
    // them.
    requireDataType(*tokenId, MLMultiArrayDataType::int32, "token_id");
    requireDataType(*tokenProb, MLMultiArrayDataType::float32, "token_prob");
    requireDataType(*duration, MLMultiArrayDataType::int32, "duration");

    TdtJointDecision decision;
    decision.token = *tokenId->data<std::int32_t>();
    decision.probability = *tokenProb->data<float>();
    decision.durationBin = *duration->data<std::int32_t>();
    if (needsTopK) {
        auto ids = extractInt32Array(*output, "top_k_ids");
        auto logits = extractFloat32Array(*output, "top_k_logits");
        // Both absent is accepted and leaves the decision's top-K fields empty; one without the
        // other is an error, as ids and logits are matched by position.
        if (ids.has_value() != logits.has_value()) {
            throw ASRError::processingFailed(
                "Joint decision top-K outputs must be present as a pair (top_k_ids + top_k_logits)");
        }
        // Equal lengths let a caller walk both lists with one index. After the pair check above,
        // testing ids alone is enough to know that logits exists.
        if (ids && ids->size() != logits->size()) {
            throw ASRError::processingFailed("Joint decision top-K length mismatch: " + std::to_string(ids->size()) +
                                             " vs " + std::to_string(logits->size()));
        }
        decision.topKIds = std::move(ids);
        decision.topKLogits = std::move(logits);
    }
    return decision;
}

// Finds which axis holds the hidden values, then copies them with the strides of both arrays, so
// either input layout ends up as {1, hidden, 1}. A destination passed in is filled and returned as
// the same array.
std::shared_ptr<MLMultiArray> TdtModelInference::normalizeDecoderProjection(const MLMultiArray& projection,
                                                                            std::shared_ptr<MLMultiArray> destination) {
    const auto& shape = projection.shape();
    if (shape.size() != 3) throw ASRError::processingFailed("Invalid decoder projection rank: " + platform::coreml::shapeText(shape));
    if (shape[0] != 1) {
        throw ASRError::processingFailed("Unsupported decoder batch dimension: " + std::to_string(shape[0]));
    }
    if (projection.dataType() != MLMultiArrayDataType::float32) {
        throw ASRError::processingFailed("Unsupported decoder projection type: " +
                                         platform::coreml::name(projection.dataType()));
    }
    std::size_t hiddenAxis = 0;
    std::size_t timeAxis = 0;
    // With a hidden size of 640, {1, 1, 640} picks axis 2 and {1, 640, 1} picks axis 1. A {1, 640,
    // 640} input also picks axis 2, and is then refused because its time axis is 640 and not 1.
    if (shape[2] == decoderHiddenSize) {
        hiddenAxis = 2;
        timeAxis = 1;
    } else if (shape[1] == decoderHiddenSize) {
        hiddenAxis = 1;
        timeAxis = 2;
    } else {
        throw ASRError::processingFailed("Decoder projection hidden size mismatch: " + platform::coreml::shapeText(shape));
    }
    if (shape[timeAxis] != 1) throw ASRError::processingFailed("Decoder projection time axis must be 1: " + platform::coreml::shapeText(shape));

    const std::vector<std::int64_t> stepShape{1, decoderHiddenSize, 1};
    if (destination) {
        // A prepared array is never reshaped or replaced: one of another type or shape is refused,
        // since the caller's input provider would keep pointing at it.
        if (destination->dataType() != MLMultiArrayDataType::float32 || destination->shape() != stepShape) {
            throw ASRError::processingFailed("Prepared decoder step shape mismatch: " + dimensionsText(destination->shape()));
        }
    } else {
        destination = ANEMemoryUtils::createAlignedArray(stepShape, MLMultiArrayDataType::float32, true);
    }
    // The strides count elements between neighbouring hidden values. A packed {1, 1, 640} source
    // has stride 1, while an aligned destination may have gaps, so a plain block copy would not
    // do.
    const auto sourceStride = projection.strides()[hiddenAxis];
    const auto destinationStride = destination->strides()[1];
    // copyStrided takes 32-bit strides; a larger one would be changed by the cast and address the
    // wrong elements.
    if (!fitsInt32(destinationStride)) throw ASRError::processingFailed("Decoder destination stride exceeds supported range");
    if (!fitsInt32(sourceStride)) throw ASRError::processingFailed("Decoder projection stride exceeds supported range");
    platform::accelerate::copyStrided(static_cast<std::int32_t>(decoderHiddenSize),
                                      static_cast<const float*>(projection.dataPointer()),
                                      static_cast<std::int32_t>(sourceStride), destination->data<float>(),
                                      static_cast<std::int32_t>(destinationStride));
    return destination;
}

}  // namespace sonavox
