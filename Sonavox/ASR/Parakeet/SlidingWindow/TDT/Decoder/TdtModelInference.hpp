#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/Decoder/EncoderFrameView.hpp"
#include "platform/CoreML/MLModel.hpp"

namespace sonavox {

// The result of one joint step.
struct TdtJointDecision {
    std::int64_t token = 0;
    float probability = 0;
    // An index into `TdtConfig::durationBins`.
    std::int64_t durationBin = 0;
    std::optional<std::vector<std::int64_t>> topKIds;
    std::optional<std::vector<float>> topKLogits;
};

// Runs the decoder loop's model steps. Every prediction of one decoding call goes through
// `predictionOptions`, whose output backings are set right before each prediction.
struct TdtModelInference {
    platform::coreml::MLPredictionOptions predictionOptions;

    // Copies frame `timeIndex` into the joint's "encoder_step" input (its storage at
    // `encoderDestPtr`, stride `encoderDestStride`) and runs the joint on `inputProvider`, whose
    // "decoder_step" already holds the prepared decoder step, with its outputs written into the
    // three backings. Top-K outputs are read only when `needsTopK`. Throws
    // `ASRError::processingFailed` for missing or malformed outputs.
    TdtJointDecision runJointPrepared(EncoderFrameView& encoderFrames, std::int64_t timeIndex,
                                      const platform::coreml::MLModel& model, float* encoderDestPtr,
                                      std::int64_t encoderDestStride,
                                      const platform::coreml::MLFeatureProvider& inputProvider,
                                      const std::shared_ptr<platform::coreml::MLMultiArray>& tokenIdBacking,
                                      const std::shared_ptr<platform::coreml::MLMultiArray>& tokenProbBacking,
                                      const std::shared_ptr<platform::coreml::MLMultiArray>& durationBacking,
                                      bool needsTopK);

    // Copies the prediction network's output ([1, 640, 1] or [1, 1, 640], 32-bit float) into
    // `destination` ([1, 640, 1], 32-bit float), or into a new aligned array when it is null.
    static std::shared_ptr<platform::coreml::MLMultiArray> normalizeDecoderProjection(
        const platform::coreml::MLMultiArray& projection, std::shared_ptr<platform::coreml::MLMultiArray> destination);
};

}  // namespace sonavox
