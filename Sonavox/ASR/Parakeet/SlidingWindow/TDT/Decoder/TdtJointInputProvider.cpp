/*
 * Answers the joint model's lookups of its two inputs from arrays handed over at construction.
 * Both lookups refer to the same shared arrays on each call, so one provider can serve many joint
 * steps.
 */
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtJointInputProvider.hpp"

namespace sonavox {

using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;

ReusableJointInputProvider::ReusableJointInputProvider(std::shared_ptr<MLMultiArray> encoderStep,
                                                       std::shared_ptr<MLMultiArray> decoderStep)
    : encoderStep_(std::move(encoderStep)), decoderStep_(std::move(decoderStep)) {}

std::set<std::string> ReusableJointInputProvider::featureNames() const { return {"encoder_step", "decoder_step"}; }

std::optional<MLFeatureValue> ReusableJointInputProvider::featureValue(const std::string& featureName) const {
    if (featureName == "encoder_step") return MLFeatureValue(encoderStep_);
    if (featureName == "decoder_step") return MLFeatureValue(decoderStep_);
    // A name outside featureNames() yields an empty result, not an error.
    return std::nullopt;
}

}  // namespace sonavox
