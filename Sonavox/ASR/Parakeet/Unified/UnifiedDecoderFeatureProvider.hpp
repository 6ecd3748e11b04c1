#pragma once

#include <memory>

#include "platform/CoreML/MLFeatureProvider.hpp"

namespace sonavox {

// The unified prediction network's inputs. Lookup by name length: seven characters give
// "targets", four give "h_in" when the name starts with "h" and "c_in" otherwise, any other length
// "target_length".
class UnifiedDecoderFeatureProvider : public platform::coreml::MLFeatureProvider {
public:
    UnifiedDecoderFeatureProvider(std::shared_ptr<platform::coreml::MLMultiArray> targets,
                                  std::shared_ptr<platform::coreml::MLMultiArray> targetLength,
                                  std::shared_ptr<platform::coreml::MLMultiArray> hIn,
                                  std::shared_ptr<platform::coreml::MLMultiArray> cIn)
        : hIn_(std::move(hIn)), cIn_(std::move(cIn)), targets_(std::move(targets)), targetLength_(std::move(targetLength)) {}

    std::set<std::string> featureNames() const override { return {"targets", "target_length", "h_in", "c_in"}; }
    std::optional<platform::coreml::MLFeatureValue> featureValue(const std::string& name) const override {
        if (name.size() == 7) return targets_;
        if (name.size() == 4) return name.front() == 'h' ? hIn_ : cIn_;
        return targetLength_;
    }

private:
    platform::coreml::MLFeatureValue hIn_;
    platform::coreml::MLFeatureValue cIn_;
    platform::coreml::MLFeatureValue targets_;
    platform::coreml::MLFeatureValue targetLength_;
};

}  // namespace sonavox
