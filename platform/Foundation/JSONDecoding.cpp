/*
 * Reads typed values out of parsed JSON by checking the stored type first and throwing a
 * DecodingError instead of converting loosely. Keyed lookups go through decodeObject and element
 * loops through decodeArray, so a wrong container is reported before anything is searched. Errors
 * start at the failing value and gain one path step per enclosing level through below. The
 * exactInteger pair stands apart: it returns nothing where the other readers throw.
 */
#include "platform/Foundation/JSONDecoding.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

namespace platform::foundation {

DecodingError::DecodingError(Kind kind, const std::string& message, std::string key)
    : std::runtime_error(message), kind_(kind), key_(std::move(key)) {}

// Paths grow from the inside out. An error for "keyCode" becomes "[0].keyCode" below "[0]" and
// "pasteLast[0].keyCode" below "pasteLast"; a stored path that starts with an index gets no dot.
// The message is carried over unchanged, so only key() shows the longer path.
DecodingError DecodingError::below(const std::string& key) const {
    const auto path = key_.empty() ? key : key + (key_.front() == '[' ? "" : ".") + key_;
    return DecodingError(kind_, what(), path);
}

namespace JSONDecoding {
namespace {

[[noreturn]] void mismatch(const std::string& expected, const nlohmann::json& value) {
    throw DecodingError(DecodingError::Kind::typeMismatch,
                        "Expected to decode " + expected + " but found " + std::string(value.type_name()) + " instead.");
}

}  // namespace

// The result refers into `object`, so it must not outlive the document. decodeObject hands back
// its own argument, which is why the iterator may be compared with object.end().
const nlohmann::json& requiredValue(const nlohmann::json& object, const std::string& key) {
    const auto found = decodeObject(object).find(key);
    if (found == object.end()) {
        throw DecodingError(DecodingError::Kind::keyNotFound, "No value associated with key \"" + key + "\".", key);
    }
    if (found->is_null()) {
        throw DecodingError(DecodingError::Kind::valueNotFound, "Expected a value for key \"" + key + "\" but found null instead.",
                            key);
    }
    return *found;
}

std::optional<std::reference_wrapper<const nlohmann::json>> optionalValue(const nlohmann::json& object,
                                                                          const std::string& key) {
    const auto found = decodeObject(object).find(key);
    if (found == object.end() || found->is_null()) return std::nullopt;
    return std::cref(*found);
}

std::string decodeString(const nlohmann::json& value) {
    if (!value.is_string()) mismatch("String", value);
    return value.get<std::string>();
}

std::int64_t decodeInteger(const nlohmann::json& value) {
    // is_number_integer is true for signed and unsigned storage alike, and the parser stores
    // non-negative integers as unsigned, so both forms have to be handled. An unsigned value of
    // 2^63 or more fails the check below and ends as a type mismatch.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto unsignedValue = value.get<std::uint64_t>();
        if (unsignedValue <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(unsignedValue);
        }
    }
    mismatch("Int", value);
}

std::optional<std::int64_t> exactInteger(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        const auto unsignedValue = value.get<std::uint64_t>();
        if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(unsignedValue);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (!value.is_number_float()) return std::nullopt;
    const double number = value.get<double>();
    // [-2^63, 2^63): every integral double in it converts exactly.
    if (!std::isfinite(number) || number != std::trunc(number) || number < -9223372036854775808.0 ||
        number >= 9223372036854775808.0)
        return std::nullopt;
    return static_cast<std::int64_t>(number);
}

// One unsuitable element discards the whole result, while an empty array gives an empty vector
// rather than nothing.
std::optional<std::vector<std::int64_t>> exactIntegers(const nlohmann::json& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<std::int64_t> integers;
    for (const auto& element : value) {
        const auto integer = exactInteger(element);
        if (!integer) return std::nullopt;
        integers.push_back(*integer);
    }
    return integers;
}

namespace {

// For UInt16, 2.5 is a type mismatch, while 70000 and -1 are integers that miss the range and
// become dataCorrupted.
std::uint64_t decodeUnsigned(const nlohmann::json& value, std::uint64_t maximum, const std::string& typeName) {
    if (!value.is_number_integer()) mismatch(typeName, value);
    if (value.is_number_unsigned() && value.get<std::uint64_t>() <= maximum) return value.get<std::uint64_t>();
    // Signed storage can hold a non-negative number too, when the value was built in code rather
    // than parsed. The sign is tested before the cast, since -1 would otherwise turn into a huge
    // unsigned number.
    if (!value.is_number_unsigned() && value.get<std::int64_t>() >= 0 &&
        static_cast<std::uint64_t>(value.get<std::int64_t>()) <= maximum) {
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    }
    throw DecodingError(DecodingError::Kind::dataCorrupted,
                        "Parsed JSON number <" + value.dump() + "> does not fit in " + typeName + ".");
}

}  // namespace

std::uint64_t decodeUInt64(const nlohmann::json& value) {
    return decodeUnsigned(value, std::numeric_limits<std::uint64_t>::max(), "UInt64");
}

std::uint16_t decodeUInt16(const nlohmann::json& value) {
    // The narrowing loses nothing, as decodeUnsigned has already held the value to 65535.
    return static_cast<std::uint16_t>(decodeUnsigned(value, std::numeric_limits<std::uint16_t>::max(), "UInt16"));
}

bool decodeBool(const nlohmann::json& value) {
    if (!value.is_boolean()) mismatch("Bool", value);
    return value.get<bool>();
}

double decodeDouble(const nlohmann::json& value) {
    if (!value.is_number()) mismatch("Double", value);
    return value.get<double>();
}

float decodeFloat(const nlohmann::json& value) {
    if (!value.is_number()) mismatch("Float", value);
    // Numbers up to half a unit in the last place beyond the largest float round to it, as the
    // shortest text of that float ("3.4028235e+38") does.
    constexpr double largest = std::numeric_limits<float>::max();
    // Floats next to the largest one lie 2^104 apart, so half a unit is 2^103. A value exactly on
    // this bound would round to infinity, hence the inclusive comparison below.
    constexpr double roundsToInfinity = largest + 0x1p103;
    const double wide = value.get<double>();
    if (std::isfinite(wide) && std::abs(wide) >= roundsToInfinity) mismatch("Float", value);
    // Values between the largest float and the bound are clamped to it: 3.4028235e+38 read as a
    // double lies slightly above the largest float.
    return static_cast<float>(std::clamp(wide, -largest, largest));
}

std::optional<float> optionalFloat(const nlohmann::json& object, const std::string& key) {
    const auto value = optionalValue(object, key);
    if (!value) return std::nullopt;
    return decodeFloat(value->get());
}

const nlohmann::json& decodeArray(const nlohmann::json& value) {
    if (!value.is_array()) mismatch("an unkeyed container", value);
    return value;
}

// The array check runs outside the try block, so a value that is no array is reported without an
// index. Exceptions other than DecodingError pass through without a path.
void decodeElements(const nlohmann::json& value, const std::function<void(const nlohmann::json&)>& decode) {
    std::size_t index = 0;
    for (const auto& element : decodeArray(value)) {
        try {
            decode(element);
        } catch (const DecodingError& error) {
            throw error.below("[" + std::to_string(index) + "]");
        }
        ++index;
    }
}

const nlohmann::json& decodeObject(const nlohmann::json& value) {
    if (!value.is_object()) mismatch("a keyed container", value);
    return value;
}

}  // namespace JSONDecoding
}  // namespace platform::foundation
