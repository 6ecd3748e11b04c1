#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>

#include "platform/CoreML/MLFeatureValue.hpp"

namespace platform::coreml {

// A named set of feature values: a model's inputs or outputs.
class MLFeatureProvider {
public:
    virtual ~MLFeatureProvider() = default;
    virtual std::set<std::string> featureNames() const = 0;
    virtual std::optional<MLFeatureValue> featureValue(const std::string& featureName) const = 0;

    // The array under `featureName`, or empty when there is none.
    std::shared_ptr<MLMultiArray> multiArray(const std::string& featureName) const;
};

class MLDictionaryFeatureProvider : public MLFeatureProvider {
public:
    explicit MLDictionaryFeatureProvider(std::map<std::string, MLFeatureValue> dictionary);

    std::set<std::string> featureNames() const override;
    std::optional<MLFeatureValue> featureValue(const std::string& featureName) const override;
    const std::map<std::string, MLFeatureValue>& dictionary() const { return dictionary_; }

private:
    std::map<std::string, MLFeatureValue> dictionary_;
};

}  // namespace platform::coreml
