#pragma once

#include <memory>

#include "platform/CoreML/MLModel.hpp"

namespace sonavox {

// The two functions of the stateful flow-LM bundle "pocket_state.mlmodelc", loaded from one
// bundle: their predictions share one model state.
struct PocketTtsStateModels {
    std::shared_ptr<const platform::coreml::MLModel> prefill;
    std::shared_ptr<const platform::coreml::MLModel> generate;
};

}  // namespace sonavox
