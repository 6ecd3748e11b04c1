/*
 * Looks up feature values by name, with a map-backed provider as the concrete store. The base
 * class builds its array lookup on the virtual featureValue, so a new provider gets it without
 * extra code.
 */
#include "platform/CoreML/MLFeatureProvider.hpp"

namespace platform::coreml {

std::shared_ptr<MLMultiArray> MLFeatureProvider::multiArray(const std::string& featureName) const {
    const auto value = featureValue(featureName);
    // Null stands both for an unknown name and for a value that is not an array.
    return value ? value->multiArrayValue() : nullptr;
}

MLDictionaryFeatureProvider::MLDictionaryFeatureProvider(std::map<std::string, MLFeatureValue> dictionary)
    : dictionary_(std::move(dictionary)) {}

std::set<std::string> MLDictionaryFeatureProvider::featureNames() const {
    std::set<std::string> names;
    for (const auto& [name, value] : dictionary_) names.insert(name);
    return names;
}

std::optional<MLFeatureValue> MLDictionaryFeatureProvider::featureValue(const std::string& featureName) const {
    const auto found = dictionary_.find(featureName);
    if (found == dictionary_.end()) return std::nullopt;
    return found->second;
}

}  // namespace platform::coreml
