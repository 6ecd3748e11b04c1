#pragma once

#include <map>
#include <memory>

#include "platform/CoreML/MLFeatureProvider.hpp"

namespace sonavox {

// Feature values handed to a prediction by reference: arrays are never copied.
class ZeroCopyFeatureProvider : public platform::coreml::MLDictionaryFeatureProvider {
public:
    using Features = std::map<std::string, platform::coreml::MLFeatureValue>;

    explicit ZeroCopyFeatureProvider(Features features) : MLDictionaryFeatureProvider(std::move(features)) {}

    // A provider holding only `inputName`, bound to the source's `outputName`; empty when the
    // source has no such output.
    static std::shared_ptr<ZeroCopyFeatureProvider> chain(const platform::coreml::MLFeatureProvider& source,
                                                          const std::string& outputName, const std::string& inputName);
};

}  // namespace sonavox
