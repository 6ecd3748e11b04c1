#pragma once

#include <memory>

#include "platform/CoreML/MLFeatureProvider.hpp"

namespace sonavox {

// The unified joint's inputs. A name starting with "e" gives "encoder_step"; any other name, the
// empty one included, "decoder_step".
class UnifiedJointDecisionFeatureProvider : public platform::coreml::MLFeatureProvider {
public:
    UnifiedJointDecisionFeatureProvider(std::shared_ptr<platform::coreml::MLMultiArray> encoderStep,
                                        std::shared_ptr<platform::coreml::MLMultiArray> decoderStep)
        : encoderStep_(std::move(encoderStep)), decoderStep_(std::move(decoderStep)) {}

    std::set<std::string> featureNames() const override { return {"encoder_step", "decoder_step"}; }
    std::optional<platform::coreml::MLFeatureValue> featureValue(const std::string& name) const override {
        return !name.empty() && name.front() == 'e' ? encoderStep_ : decoderStep_;
    }

private:
    platform::coreml::MLFeatureValue encoderStep_;
    platform::coreml::MLFeatureValue decoderStep_;
};

}  // namespace sonavox
