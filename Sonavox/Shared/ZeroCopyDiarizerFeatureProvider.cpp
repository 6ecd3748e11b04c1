/*
 * Builds the diarizer's prediction inputs from existing feature values and arrays: `chain` rebinds
 * a source's output under a new input name beside the extra features, and `batchProvider` pairs
 * waveforms with masks by index.
 */
#include "Sonavox/Shared/ZeroCopyDiarizerFeatureProvider.hpp"

#include <algorithm>

namespace sonavox {

using platform::coreml::MLFeatureValue;

std::shared_ptr<ZeroCopyDiarizerFeatureProvider> ZeroCopyDiarizerFeatureProvider::chain(
    const platform::coreml::MLFeatureProvider& source, const std::string& outputName, const std::string& inputName,
    Features additionalFeatures) {
    auto value = source.featureValue(outputName);
    // Callers must check for this null pointer; the extra features alone are not returned.
    if (!value) return nullptr;
    // A plain insert would keep the caller's value if `additionalFeatures` already had this key.
    additionalFeatures.insert_or_assign(inputName, std::move(*value));
    return std::make_shared<ZeroCopyDiarizerFeatureProvider>(std::move(additionalFeatures));
}

std::vector<std::shared_ptr<ZeroCopyDiarizerFeatureProvider>> ZeroCopyDiarizerFeatureProvider::batchProvider(
    const std::vector<std::shared_ptr<platform::coreml::MLMultiArray>>& waveforms,
    const std::vector<std::shared_ptr<platform::coreml::MLMultiArray>>& masks) {
    std::vector<std::shared_ptr<ZeroCopyDiarizerFeatureProvider>> providers;
    // Unpaired trailing entries are dropped: three waveforms and two masks give two providers.
    for (size_t i = 0; i < std::min(waveforms.size(), masks.size()); ++i) {
        providers.push_back(std::make_shared<ZeroCopyDiarizerFeatureProvider>(
            Features{{"waveform", MLFeatureValue(waveforms[i])}, {"mask", MLFeatureValue(masks[i])}}));
    }
    return providers;
}

}  // namespace sonavox
