#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "platform/CoreML/MLMultiArray.hpp"

namespace platform::coreml {

enum class MLFeatureType { invalid, int64, double_, string, multiArray, state };

std::string name(MLFeatureType type);

// One input or output of a model. Arrays are held by reference, never copied.
class MLFeatureValue {
public:
    MLFeatureValue(std::shared_ptr<MLMultiArray> multiArray);  // NOLINT: an array is the usual feature
    static MLFeatureValue withInt64(std::int64_t value) { return MLFeatureValue(value); }
    static MLFeatureValue withDouble(double value) { return MLFeatureValue(value); }
    static MLFeatureValue withString(std::string value) { return MLFeatureValue(std::move(value)); }

    MLFeatureType type() const;
    // Empty when the value is not an array.
    std::shared_ptr<MLMultiArray> multiArrayValue() const;
    std::int64_t int64Value() const;
    double doubleValue() const;
    std::string stringValue() const;

private:
    using Storage = std::variant<std::shared_ptr<MLMultiArray>, std::int64_t, double, std::string>;
    explicit MLFeatureValue(Storage value) : value_(std::move(value)) {}

    Storage value_;
};

}  // namespace platform::coreml
