#pragma once

#include <map>
#include <memory>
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

    // As `predict` for a stateless model, given arrays to write the named outputs into. Each
    // backing holds its output's described data type, its elements lie apart and it shares no
    // storage with another backing; it may share storage with an input (a step that writes its
    // new state over the state it read). A program writes the backings only once its computation
    // is done, and only when no result it has still to copy out lies in a backing. An output
    // written into its backing is returned as that backing; the others come back fresh, for the
    // caller to copy.
    virtual std::map<std::string, MLFeatureValue> predictInto(
        const std::map<std::string, MLFeatureValue>& inputs,
        const std::map<std::string, std::shared_ptr<MLMultiArray>>& outputBackings) const {
        return predict(inputs, nullptr);
    }
};

}  // namespace platform::coreml
