#pragma once

#include <vector>

#include "Sonavox/Shared/ZeroCopyFeatureProvider.hpp"

namespace sonavox {

// The diarizer's zero-copy provider: chaining keeps extra features, and batches pair
// waveforms with masks.
class ZeroCopyDiarizerFeatureProvider final : public ZeroCopyFeatureProvider {
public:
    using ZeroCopyFeatureProvider::ZeroCopyFeatureProvider;

    // `additionalFeatures` plus `inputName` bound to the source's `outputName` (which wins over an
    // equal key); empty when the source has no such output.
    static std::shared_ptr<ZeroCopyDiarizerFeatureProvider> chain(const platform::coreml::MLFeatureProvider& source,
                                                                  const std::string& outputName, const std::string& inputName,
                                                                  Features additionalFeatures);

    // One provider per ("waveform", "mask") pair, up to the shorter list.
    static std::vector<std::shared_ptr<ZeroCopyDiarizerFeatureProvider>> batchProvider(
        const std::vector<std::shared_ptr<platform::coreml::MLMultiArray>>& waveforms,
        const std::vector<std::shared_ptr<platform::coreml::MLMultiArray>>& masks);
};

}  // namespace sonavox
