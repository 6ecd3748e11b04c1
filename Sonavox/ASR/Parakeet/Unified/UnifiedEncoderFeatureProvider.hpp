#pragma once

#include <memory>

#include "platform/CoreML/MLFeatureProvider.hpp"

namespace sonavox {

// The unified encoder's inputs. Lookup tells the names apart by their length: three characters
// give "mel", any other name "mel_length".
class UnifiedEncoderFeatureProvider : public platform::coreml::MLFeatureProvider {
public:
    UnifiedEncoderFeatureProvider(std::shared_ptr<platform::coreml::MLMultiArray> mel,
                                  std::shared_ptr<platform::coreml::MLMultiArray> melLength)
        : mel_(std::move(mel)), melLength_(std::move(melLength)) {}

    std::set<std::string> featureNames() const override { return {"mel", "mel_length"}; }
    std::optional<platform::coreml::MLFeatureValue> featureValue(const std::string& name) const override {
        return name.size() == 3 ? mel_ : melLength_;
    }

private:
    platform::coreml::MLFeatureValue mel_;
    platform::coreml::MLFeatureValue melLength_;
};

}  // namespace sonavox
