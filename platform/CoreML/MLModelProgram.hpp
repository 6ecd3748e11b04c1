#pragma once

#include <map>
#include <string>

#include "platform/CoreML/MLFeatureValue.hpp"
#include "platform/CoreML/MLModelDescription.hpp"

namespace platform::coreml {

class MLState;

// What runs behind a model: given validated inputs (and the state of a stateful model, held
// exclusively), returns every described output as a fresh value. May be called from several
// threads at once.
class MLModelProgram {
public:
    virtual ~MLModelProgram() = default;
    virtual std::map<std::string, MLFeatureValue> predict(const std::map<std::string, MLFeatureValue>& inputs,
                                                          MLState* state) const = 0;
};

}  // namespace platform::coreml
