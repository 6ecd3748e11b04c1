#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>
#include <stdexcept>
#include <string>
#include <type_traits>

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

    // `key` names the entry the error is about: the missing or empty one of `keyNotFound` and
    // `valueNotFound`, and, where a decoder names it (`decodeEntry`), the one whose value is wrong.
    // Entries read through `decodeEntry` and `decodeElements` are named by their path from where
    // decoding started: "settings.shortcutBindings.pasteLast[0].keyCode".
    DecodingError(Kind kind, const std::string& message, std::string key = {});
    Kind kind() const { return kind_; }
    const std::string& key() const { return key_; }
    // The same error, its entry named from the object that holds `key`.
    DecodingError below(const std::string& key) const;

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
// An array whose every element is such an integer; nothing for anything else.
std::optional<std::vector<std::int64_t>> exactIntegers(const nlohmann::json& value);
// Unsigned integers: a fraction or another type is a type mismatch, a negative or too large
// integer does not fit and is corrupted data.
std::uint64_t decodeUInt64(const nlohmann::json& value);
std::uint16_t decodeUInt16(const nlohmann::json& value);
bool decodeBool(const nlohmann::json& value);
double decodeDouble(const nlohmann::json& value);
float decodeFloat(const nlohmann::json& value);
// `value` itself, checked to be an array.
const nlohmann::json& decodeArray(const nlohmann::json& value);
// Calls `decode` on each element of the array `value`; an error from it names the element ("[2]").
void decodeElements(const nlohmann::json& value, const std::function<void(const nlohmann::json&)>& decode);

// `decode` of the value under `key` (missing or null is an error); an error from `decode` names
// its entry below `key`.
template <typename Decode>
auto decodeEntry(const nlohmann::json& object, const std::string& key, Decode&& decode) {
    const nlohmann::json& value = requiredValue(object, key);
    try {
        return decode(value);
    } catch (const DecodingError& error) {
        throw error.below(key);
    }
}

// The same for an optional entry: nothing when it is missing or null.
template <typename Decode>
auto decodeOptionalEntry(const nlohmann::json& object, const std::string& key, Decode&& decode)
    -> std::optional<std::decay_t<decltype(decode(object))>> {
    const auto value = optionalValue(object, key);
    if (!value) return std::nullopt;
    try {
        return decode(value->get());
    } catch (const DecodingError& error) {
        throw error.below(key);
    }
}
// `value` itself, checked to be an object.
const nlohmann::json& decodeObject(const nlohmann::json& value);

}  // namespace JSONDecoding

}  // namespace platform::foundation
