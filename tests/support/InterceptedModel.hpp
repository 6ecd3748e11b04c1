#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/CoreML/MLModel.hpp"

namespace testsupport {

// A model with another's description (or `description`) whose every prediction goes through
// `around`, which may watch or change the inputs, run the other model (`predict`) or not, and
// watch or change the outputs. Predictions may come from several threads at once; a stateful
// model's predictions run the other model on the same state.
//
//   auto counted = interceptedModel(encoder, [&](const Features& inputs, const Prediction& predict) {
//       ++calls;
//       return predict(inputs);
//   });
using Features = std::map<std::string, platform::coreml::MLFeatureValue>;
using Prediction = std::function<Features(const Features& inputs)>;
using Interception = std::function<Features(const Features& inputs, const Prediction& predict)>;

std::shared_ptr<platform::coreml::MLModel> interceptedModel(
    std::shared_ptr<const platform::coreml::MLModel> model, Interception around,
    std::optional<platform::coreml::MLModelDescription> description = std::nullopt);

}  // namespace testsupport
