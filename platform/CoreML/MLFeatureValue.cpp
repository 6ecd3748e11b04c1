/*
 * Reads a tagged feature value back as the type a caller asks for. The two number getters convert
 * between each other's types; otherwise a mismatch yields null, zero or an empty string, so check
 * type() where that matters.
 */
#include "platform/CoreML/MLFeatureValue.hpp"

namespace platform::coreml {

// The model description's JSON uses these spellings for reading and writing, so changing one
// breaks existing files.
std::string name(MLFeatureType type) {
    switch (type) {
    case MLFeatureType::invalid: return "invalid";
    case MLFeatureType::int64: return "int64";
    case MLFeatureType::double_: return "double";
    case MLFeatureType::string: return "string";
    case MLFeatureType::multiArray: return "multiArray";
    case MLFeatureType::state: return "state";
    }
    return "invalid";
}

MLFeatureValue::MLFeatureValue(std::shared_ptr<MLMultiArray> multiArray) : value_(std::move(multiArray)) {}

MLFeatureType MLFeatureValue::type() const {
    // The cases follow the order of alternatives in Storage and must change with it.
    switch (value_.index()) {
    case 0: return MLFeatureType::multiArray;
    case 1: return MLFeatureType::int64;
    case 2: return MLFeatureType::double_;
    default: return MLFeatureType::string;
    }
}

std::shared_ptr<MLMultiArray> MLFeatureValue::multiArrayValue() const {
    const auto* array = std::get_if<std::shared_ptr<MLMultiArray>>(&value_);
    return array ? *array : nullptr;
}

std::int64_t MLFeatureValue::int64Value() const {
    if (const auto* value = std::get_if<std::int64_t>(&value_)) return *value;
    // The cast drops the fraction: 2.9 gives 2 and -2.9 gives -2.
    if (const auto* value = std::get_if<double>(&value_)) return static_cast<std::int64_t>(*value);
    return 0;
}

double MLFeatureValue::doubleValue() const {
    if (const auto* value = std::get_if<double>(&value_)) return *value;
    if (const auto* value = std::get_if<std::int64_t>(&value_)) return static_cast<double>(*value);
    return 0;
}

std::string MLFeatureValue::stringValue() const {
    const auto* value = std::get_if<std::string>(&value_);
    return value ? *value : std::string();
}

}  // namespace platform::coreml
