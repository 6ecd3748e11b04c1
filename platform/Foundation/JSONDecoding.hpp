#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace platform::foundation {

// Why a JSON document could not be read into a record: the original platform's decoding error.
class DecodingError : public std::runtime_error {
public:
    enum class Kind {
        keyNotFound,    // a required key is missing
        valueNotFound,  // a required value is null
        typeMismatch,   // a value has another type than the record's field
        dataCorrupted,  // a value has the right type but no meaning for the field (out of range, unknown case)
    };

    // `key` names the missing or empty entry of `keyNotFound` and `valueNotFound`.
    DecodingError(Kind kind, const std::string& message, std::string key = {});
    Kind kind() const { return kind_; }
    const std::string& key() const { return key_; }

private:
    Kind kind_;
    std::string key_;
};

// Strict readers of JSON values, as the original platform's decoder reads records: numbers are
// never read from strings or Booleans, integers never from fractions. All throw `DecodingError`.
namespace JSONDecoding {

// The value under `key` of an object; missing or null is an error.
const nlohmann::json& requiredValue(const nlohmann::json& object, const std::string& key);
// The value under `key` of an object; nothing when it is missing or null.
std::optional<std::reference_wrapper<const nlohmann::json>> optionalValue(const nlohmann::json& object,
                                                                          const std::string& key);

std::string decodeString(const nlohmann::json& value);
// The float under `key` of an object; nothing when it is missing or null.
std::optional<float> optionalFloat(const nlohmann::json& object, const std::string& key);
std::int64_t decodeInteger(const nlohmann::json& value);
// A number that converts exactly to a 64-bit integer (2240 and 2240.0, not 2240.5, "2240" or
// true), as the original platform casts a parsed number; nothing for anything else.
std::optional<std::int64_t> exactInteger(const nlohmann::json& value);
// Unsigned integers: a fraction or another type is a type mismatch, a negative or too large
// integer does not fit and is corrupted data.
std::uint64_t decodeUInt64(const nlohmann::json& value);
std::uint16_t decodeUInt16(const nlohmann::json& value);
bool decodeBool(const nlohmann::json& value);
double decodeDouble(const nlohmann::json& value);
float decodeFloat(const nlohmann::json& value);
// `value` itself, checked to be an array.
const nlohmann::json& decodeArray(const nlohmann::json& value);
// `value` itself, checked to be an object.
const nlohmann::json& decodeObject(const nlohmann::json& value);

}  // namespace JSONDecoding

}  // namespace platform::foundation
