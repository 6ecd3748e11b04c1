/*
 * Converts a model description to and from JSON and decides which array shapes a feature accepts.
 * fromJSON sends every listed feature through featureFromJSON, which fills in defaults and checks
 * shapes, and reports malformed content as an io error. toJSON writes the keys that the parser
 * reads, so the two sides must change together. Compiling a package relies on this round trip,
 * because it parses the description and writes it out again for load to read.
 */
#include "platform/CoreML/MLModelDescription.hpp"

#include <nlohmann/json.hpp>

#include <limits>

#include "platform/CoreML/MLModelError.hpp"
#include "platform/CoreML/MLMultiArray.hpp"

namespace platform::coreml {
namespace {

using nlohmann::json;

std::map<std::string, MLFeatureDescription> byName(const std::vector<MLFeatureDescription>& features) {
    std::map<std::string, MLFeatureDescription> result;
    // emplace keeps the first entry, so a later feature with the same name is dropped.
    for (const auto& feature : features) result.emplace(feature.name, feature);
    return result;
}

MLMultiArrayDataType parseDataType(const std::string& text) {
    // Matching against name() keeps reading and writing on the same spellings. A new data type
    // must be added to this list, or files that use it are refused.
    for (auto type : {MLMultiArrayDataType::float16, MLMultiArrayDataType::float32, MLMultiArrayDataType::float64,
                      MLMultiArrayDataType::int32}) {
        if (name(type) == text) return type;
    }
    throw MLModelError(MLModelError::Code::io, "unknown array data type \"" + text + "\"");
}

MLFeatureType parseFeatureType(const std::string& text) {
    // The invalid type is left out, so the text "invalid" is refused like any unknown word.
    for (auto type : {MLFeatureType::int64, MLFeatureType::double_, MLFeatureType::string, MLFeatureType::multiArray,
                      MLFeatureType::state}) {
        if (name(type) == text) return type;
    }
    throw MLModelError(MLModelError::Code::io, "unknown feature type \"" + text + "\"");
}

[[noreturn]] void corrupt(const std::string& message) { throw MLModelError(MLModelError::Code::io, message); }

// A whole number in [minimum, INT64_MAX]; fractions, exponents beyond that range and other types are refused.
std::int64_t dimensionFromJSON(const json& value, std::int64_t minimum, const std::string& feature) {
    // The parser stores non-negative whole numbers as unsigned, so negative ones reach the second
    // branch. The minimum is not compared here, which holds for the values passed in this code, 0
    // and -1. A literal such as 3.0 is a floating-point number and matches neither branch.
    if (value.is_number_unsigned()) {
        // 9223372036854775808 fits the unsigned type but not the signed result, so it is refused.
        if (value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return value.get<std::int64_t>();
        }
    } else if (value.is_number_integer() && value.get<std::int64_t>() >= minimum) {
        return value.get<std::int64_t>();
    }
    corrupt("shape of \"" + feature + "\" holds " + std::string(value.type_name()) +
            " that is not a whole number of at least " + std::to_string(minimum));
}

// Returns a reference to its argument, so the JSON value must outlive the use of the result.
const json& listFromJSON(const json& value, const std::string& what) {
    if (!value.is_array()) corrupt(what + " is not a list");
    return value;
}

std::vector<std::int64_t> shapeFromJSON(const json& value, const std::string& feature) {
    std::vector<std::int64_t> shape;
    for (const auto& dimension : listFromJSON(value, "shape of \"" + feature + "\"")) {
        shape.push_back(dimensionFromJSON(dimension, 0, feature));
    }
    // Both calls are made for their overflow checks and their results are dropped. The error is
    // replaced by one that names the feature.
    try {
        elementCount(shape);
        contiguousStrides(shape);  // can overflow even when a zero dimension leaves no element
    } catch (const MLModelError&) {
        corrupt("shape of \"" + feature + "\" has more elements than can be counted");
    }
    return shape;
}

json featureToJSON(const MLFeatureDescription& feature) {
    json object = {{"name", feature.name}, {"type", name(feature.type)}};
    // Written only when true, as the reader takes a missing key for false.
    if (feature.isOptional) object["optional"] = true;
    if (const auto& constraint = feature.multiArrayConstraint) {
        object["dataType"] = name(constraint->dataType);
        object["shape"] = constraint->shape;
        const auto& shapeConstraint = constraint->shapeConstraint;
        if (shapeConstraint.type == MLMultiArrayShapeConstraint::Type::enumerated) {
            object["enumeratedShapes"] = shapeConstraint.enumeratedShapes;
        } else if (shapeConstraint.type == MLMultiArrayShapeConstraint::Type::range) {
            // A pair becomes a two-element list, so a first axis of at least 1 without an upper
            // limit is written as [1, -1].
            object["shapeRange"] = shapeConstraint.sizeRangeForDimension;
        }
    }
    return object;
}

// A missing type means multiArray and a missing dataType means float32. Name and, for arrays and
// states, shape are required: at() throws a JSON exception that fromJSON turns into an io error.
MLFeatureDescription featureFromJSON(const json& object) {
    MLFeatureDescription feature;
    feature.name = object.at("name").get<std::string>();
    feature.type = parseFeatureType(object.value("type", std::string("multiArray")));
    feature.isOptional = object.value("optional", false);
    if (feature.type == MLFeatureType::multiArray || feature.type == MLFeatureType::state) {
        MLMultiArrayConstraint constraint;
        constraint.dataType = parseDataType(object.value("dataType", std::string("float32")));
        constraint.shape = shapeFromJSON(object.at("shape"), feature.name);
        // When both keys are present the enumerated shapes win and the range is not read. The
        // contains tests also guard the lookups below, as operator[] on a const object requires
        // the key to exist.
        if (object.contains("enumeratedShapes")) {
            constraint.shapeConstraint.type = MLMultiArrayShapeConstraint::Type::enumerated;
            const auto& shapes = listFromJSON(object["enumeratedShapes"], "enumerated shapes of \"" + feature.name + "\"");
            for (const auto& shape : shapes) {
                constraint.shapeConstraint.enumeratedShapes.push_back(shapeFromJSON(shape, feature.name));
            }
        } else if (object.contains("shapeRange")) {
            constraint.shapeConstraint.type = MLMultiArrayShapeConstraint::Type::range;
            const auto what = "shape range of \"" + feature.name + "\"";
            for (const auto& range : listFromJSON(object["shapeRange"], what)) {
                if (!range.is_array() || range.size() != 2) corrupt(what + " is not a list of pairs");
                // The lower bound must be at least 0, while the upper one may be -1, which
                // accepts() treats as no limit.
                constraint.shapeConstraint.sizeRangeForDimension.emplace_back(
                    dimensionFromJSON(range[0], 0, feature.name), dimensionFromJSON(range[1], -1, feature.name));
            }
            // One pair per axis is required, because accepts() takes the number of ranges as the
            // required rank.
            if (constraint.shapeConstraint.sizeRangeForDimension.size() != constraint.shape.size()) {
                throw MLModelError(MLModelError::Code::io, "shape range of \"" + feature.name + "\" does not match its rank");
            }
        }
        feature.multiArrayConstraint = constraint;
    }
    return feature;
}

std::vector<MLFeatureDescription> featuresFromJSON(const json& object, const char* key) {
    std::vector<MLFeatureDescription> features;
    // A missing key gives an empty list, so a stateless model may omit "states".
    if (object.contains(key)) {
        for (const auto& item : object.at(key)) features.push_back(featureFromJSON(item));
    }
    return features;
}

json featuresToJSON(const std::vector<MLFeatureDescription>& features) {
    auto list = json::array();
    for (const auto& feature : features) list.push_back(featureToJSON(feature));
    return list;
}

std::map<std::string, MLFunctionDescription> functionsFromJSON(const json& object) {
    std::map<std::string, MLFunctionDescription> functions;
    if (!object.contains("functions")) return functions;
    const auto& listed = object["functions"];
    if (!listed.is_object()) corrupt("functions are not a map of names to descriptions");
    for (const auto& [name, function] : listed.items()) {
        // Without this check a string or number would pass as a function with no inputs or
        // outputs, since contains() returns false on anything but an object.
        if (!function.is_object()) corrupt("function \"" + name + "\" is not a description");
        functions[name] = {featuresFromJSON(function, "inputs"), featuresFromJSON(function, "outputs")};
    }
    return functions;
}

}  // namespace

bool MLMultiArrayConstraint::accepts(const std::vector<std::int64_t>& candidate) const {
    switch (shapeConstraint.type) {
    case MLMultiArrayShapeConstraint::Type::unspecified: return candidate == shape;
    case MLMultiArrayShapeConstraint::Type::enumerated:
        // The default shape is not consulted here, so it is accepted only if the list holds it
        // too; an empty list accepts nothing.
        for (const auto& allowed : shapeConstraint.enumeratedShapes) {
            if (allowed == candidate) return true;
        }
        return false;
    case MLMultiArrayShapeConstraint::Type::range: {
        const auto& ranges = shapeConstraint.sizeRangeForDimension;
        if (candidate.size() != ranges.size()) return false;
        for (size_t i = 0; i < ranges.size(); ++i) {
            const auto [lower, upper] = ranges[i];
            // Both bounds are inclusive and a negative upper bound means none. With ranges (1, -1)
            // and (3, 3), the shape {7, 3} is accepted and {7, 4} is refused.
            if (candidate[i] < lower || (upper >= 0 && candidate[i] > upper)) return false;
        }
        return true;
    }
    }
    return false;
}

std::map<std::string, MLFeatureDescription> MLModelDescription::inputDescriptionsByName() const { return byName(inputs); }
std::map<std::string, MLFeatureDescription> MLModelDescription::outputDescriptionsByName() const { return byName(outputs); }
std::map<std::string, MLFeatureDescription> MLModelDescription::stateDescriptionsByName() const { return byName(states); }

std::optional<MLModelDescription> MLModelDescription::function(const std::string& name) const {
    const auto found = functions.find(name);
    if (found == functions.end()) return std::nullopt;
    // Functions share the model's states and metadata. The empty function map makes the result
    // read as a single-function model. The values are given by position, so they depend on the
    // member order of the struct.
    return MLModelDescription{found->second.inputs, found->second.outputs, states, metadata, {}};
}

std::string MLModelDescription::toJSON() const {
    json object;
    for (auto [key, features] : {std::pair{"inputs", &inputs}, {"outputs", &outputs}, {"states", &states}}) {
        object[key] = featuresToJSON(*features);
    }
    if (!functions.empty()) {
        object["functions"] = json::object();
        for (const auto& [name, function] : functions) {
            object["functions"][name] = {{"inputs", featuresToJSON(function.inputs)}, {"outputs", featuresToJSON(function.outputs)}};
        }
    }
    object["metadata"] = metadata;
    return object.dump(2);
}

MLModelDescription MLModelDescription::fromJSON(const std::string& text) {
    // JSON exceptions from parsing or from a value of the wrong type become io errors here, while
    // an MLModelError thrown by the helpers passes through unchanged.
    try {
        const auto object = json::parse(text);
        MLModelDescription description;
        description.inputs = featuresFromJSON(object, "inputs");
        description.outputs = featuresFromJSON(object, "outputs");
        description.states = featuresFromJSON(object, "states");
        description.functions = functionsFromJSON(object);
        for (const auto& state : description.states) {
            // A state declared as int64, for example, has no constraint. makeState and checkState
            // dereference it without a test, so it must be refused here.
            if (!state.multiArrayConstraint) corrupt("state \"" + state.name + "\" is not an array");
        }
        // Values must be strings; a number raises a type error and the description counts as
        // corrupt.
        if (object.contains("metadata")) description.metadata = object["metadata"].get<std::map<std::string, std::string>>();
        return description;
    } catch (const json::exception& error) {
        throw MLModelError(MLModelError::Code::io, std::string("corrupt model description: ") + error.what());
    }
}

}  // namespace platform::coreml
