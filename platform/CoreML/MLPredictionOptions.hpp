#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/CoreML/MLMultiArray.hpp"

namespace platform::coreml {

struct MLPredictionOptions {
    // Arrays the prediction writes the named outputs into; they are returned as those outputs.
    std::map<std::string, std::shared_ptr<MLMultiArray>> outputBackings;
};

}  // namespace platform::coreml
