/*
 * Ties two shared arrays to fixed input names, so that one provider object outlives many
 * predictions while the numbers in its arrays change between them.
 */
#pragma once

#include <memory>

#include "platform/CoreML/MLFeatureProvider.hpp"

namespace sonavox {

// The joint model's inputs over two arrays that decoding rewrites before every joint step.
class ReusableJointInputProvider : public platform::coreml::MLFeatureProvider {
public:
    ReusableJointInputProvider(std::shared_ptr<platform::coreml::MLMultiArray> encoderStep,
                               std::shared_ptr<platform::coreml::MLMultiArray> decoderStep);

    std::set<std::string> featureNames() const override;
    std::optional<platform::coreml::MLFeatureValue> featureValue(const std::string& featureName) const override;

    // Exposes the array for writing the next step's numbers; the pointer itself is set once in the
    // constructor and has no setter here.
    const std::shared_ptr<platform::coreml::MLMultiArray>& encoderStep() const { return encoderStep_; }
    const std::shared_ptr<platform::coreml::MLMultiArray>& decoderStep() const { return decoderStep_; }

private:
    std::shared_ptr<platform::coreml::MLMultiArray> encoderStep_;
    std::shared_ptr<platform::coreml::MLMultiArray> decoderStep_;
};

}  // namespace sonavox
