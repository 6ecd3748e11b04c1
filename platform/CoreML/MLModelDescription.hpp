#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/CoreML/MLFeatureValue.hpp"
#include "platform/CoreML/MLMultiArrayDataType.hpp"

namespace platform::coreml {

struct MLMultiArrayShapeConstraint {
    enum class Type { unspecified, enumerated, range };

    Type type = Type::unspecified;
    std::vector<std::vector<std::int64_t>> enumeratedShapes;
    // Inclusive bounds per dimension; an upper bound of -1 is unbounded.
    std::vector<std::pair<std::int64_t, std::int64_t>> sizeRangeForDimension;
};

struct MLMultiArrayConstraint {
    std::vector<std::int64_t> shape;
    MLMultiArrayDataType dataType = MLMultiArrayDataType::float32;
    MLMultiArrayShapeConstraint shapeConstraint;

    bool accepts(const std::vector<std::int64_t>& candidate) const;
};

struct MLFeatureDescription {
    std::string name;
    MLFeatureType type = MLFeatureType::multiArray;
    bool isOptional = false;
    std::optional<MLMultiArrayConstraint> multiArrayConstraint;
};

// What one function of a multi-function model takes and gives.
struct MLFunctionDescription {
    std::vector<MLFeatureDescription> inputs;
    std::vector<MLFeatureDescription> outputs;
};

// What a model takes and gives. The lists keep the order the program takes and returns them in.
struct MLModelDescription {
    std::vector<MLFeatureDescription> inputs;
    std::vector<MLFeatureDescription> outputs;
    std::vector<MLFeatureDescription> states;
    std::map<std::string, std::string> metadata;  // creator-defined
    // A multi-function model's functions by name (empty for a single-function model); they share
    // the model's states, and each loads as a model of its own.
    std::map<std::string, MLFunctionDescription> functions;

    // The description of the model that function `name` loads as: its inputs and outputs, the
    // states and metadata; none when there is no such function.
    std::optional<MLModelDescription> function(const std::string& name) const;

    std::map<std::string, MLFeatureDescription> inputDescriptionsByName() const;
    std::map<std::string, MLFeatureDescription> outputDescriptionsByName() const;
    std::map<std::string, MLFeatureDescription> stateDescriptionsByName() const;

    // The JSON held in a compiled model's "coremldata.bin"; parsing throws MLModelError (io).
    std::string toJSON() const;
    static MLModelDescription fromJSON(const std::string& text);
};

}  // namespace platform::coreml
