/*
 * Rebinds one output of a feature provider to a new input name, as the sole entry of a new
 * provider. A missing output yields a null pointer, which callers must check.
 */
#include "Sonavox/Shared/ZeroCopyFeatureProvider.hpp"

namespace sonavox {

std::shared_ptr<ZeroCopyFeatureProvider> ZeroCopyFeatureProvider::chain(const platform::coreml::MLFeatureProvider& source,
                                                                        const std::string& outputName,
                                                                        const std::string& inputName) {
    auto value = source.featureValue(outputName);
    if (!value) return nullptr;
    return std::make_shared<ZeroCopyFeatureProvider>(Features{{inputName, std::move(*value)}});
}

}  // namespace sonavox
