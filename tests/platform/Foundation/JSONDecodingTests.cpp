/*
 * Checks the helpers that read typed values out of parsed JSON. requiredValue and optionalValue
 * look up a key, and the decode functions then convert the value found, without coercing between
 * JSON types. Failures arrive as a DecodingError whose kind the tests compare, so a missing key, a
 * null, a wrong type and a number out of range stay distinguishable. exactInteger is the lenient
 * exception: it accepts integral fractions and returns an empty optional instead of throwing.
 */
#include "platform/Foundation/JSONDecoding.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace platform::foundation {
namespace {

using namespace JSONDecoding;

// Runs the body and returns the kind of the error it throws. When nothing is thrown, the recorded
// failure is what fails the test, because the kind returned afterwards may equal the expected one.
DecodingError::Kind failureKind(const std::function<void()>& body) {
    try {
        body();
    } catch (const DecodingError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no decoding error";
    return DecodingError::Kind::typeMismatch;
}

TEST(JSONDecoding, ReadsRequiredAndOptionalValues) {
    const auto object = nlohmann::json::parse(R"({"a": 1, "b": null, "c": "x"})");
    EXPECT_EQ(decodeInteger(requiredValue(object, "a")), 1);
    EXPECT_EQ(decodeString(requiredValue(object, "c")), "x");
    // A null and an absent key look the same to optionalValue, while requiredValue reports them as
    // valueNotFound and keyNotFound.
    EXPECT_FALSE(optionalValue(object, "b").has_value());
    EXPECT_FALSE(optionalValue(object, "z").has_value());
    EXPECT_EQ(failureKind([&] { requiredValue(object, "z"); }), DecodingError::Kind::keyNotFound);
    EXPECT_EQ(failureKind([&] { requiredValue(object, "b"); }), DecodingError::Kind::valueNotFound);
    EXPECT_EQ(failureKind([] { requiredValue(nlohmann::json::array(), "a"); }), DecodingError::Kind::typeMismatch);
}

TEST(JSONDecoding, TellsIntegersFromFractionsAndNeverReadsNumbersFromOtherTypes) {
    const auto value = [](const char* text) { return nlohmann::json::parse(text); };
    EXPECT_EQ(decodeInteger(value("-9223372036854775808")), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(decodeDouble(value("3")), 3.0);
    EXPECT_EQ(decodeFloat(value("0.5")), 0.5f);
    // The last text is 2^63, one more than the largest signed 64-bit integer; it counts as a wrong
    // type here, not as corrupted data.
    for (const char* text : {"1.5", "true", "\"1\"", "9223372036854775808"}) {
        EXPECT_EQ(failureKind([&] { decodeInteger(value(text)); }), DecodingError::Kind::typeMismatch) << text;
    }
    for (const char* text : {"true", "\"1\"", "null"}) {
        EXPECT_EQ(failureKind([&] { decodeDouble(value(text)); }), DecodingError::Kind::typeMismatch) << text;
    }
    // 1e300 fits a double but not a float, so it is refused instead of becoming infinity.
    EXPECT_EQ(failureKind([&] { decodeFloat(value("1e300")); }), DecodingError::Kind::typeMismatch);
    // The shortest texts of the largest floats, and the first numbers that round beyond them.
    EXPECT_EQ(decodeFloat(value("3.4028235e38")), std::numeric_limits<float>::max());
    EXPECT_EQ(decodeFloat(value("-3.4028235e38")), std::numeric_limits<float>::lowest());
    EXPECT_EQ(failureKind([&] { decodeFloat(value("3.4028236e38")); }), DecodingError::Kind::typeMismatch);
    EXPECT_EQ(failureKind([&] { decodeFloat(value("-3.4028236e38")); }), DecodingError::Kind::typeMismatch);
    EXPECT_EQ(decodeUInt16(value("65535")), 65535);
    EXPECT_EQ(decodeUInt64(value("18446744073709551615")), std::numeric_limits<std::uint64_t>::max());
    // For the unsigned decoders an integer outside the range is dataCorrupted; a number written
    // with a fraction, even 1.0, remains a typeMismatch.
    for (const char* text : {"65536", "-1"}) {
        EXPECT_EQ(failureKind([&] { decodeUInt16(value(text)); }), DecodingError::Kind::dataCorrupted) << text;
    }
    EXPECT_EQ(failureKind([&] { decodeUInt64(value("-1")); }), DecodingError::Kind::dataCorrupted);
    EXPECT_EQ(failureKind([&] { decodeUInt16(value("1.0")); }), DecodingError::Kind::typeMismatch);
    EXPECT_TRUE(decodeBool(value("true")));
    EXPECT_EQ(failureKind([&] { decodeBool(value("1")); }), DecodingError::Kind::typeMismatch);
    EXPECT_EQ(failureKind([&] { decodeString(value("1")); }), DecodingError::Kind::typeMismatch);
    EXPECT_EQ(failureKind([&] { decodeArray(value("{}")); }), DecodingError::Kind::typeMismatch);
    EXPECT_EQ(failureKind([&] { decodeObject(value("[]")); }), DecodingError::Kind::typeMismatch);
}

TEST(JSONDecoding, ExactIntegersComeFromIntegralNumbersOnly) {
    const auto value = [](const char* text) { return exactInteger(nlohmann::json::parse(text)); };
    EXPECT_EQ(value("2240"), 2240);
    EXPECT_EQ(value("2240.0"), 2240);
    EXPECT_EQ(value("-3e2"), -300);
    // -2^63 is a power of two and so exact as a double, which lets the lowest integer pass even
    // when written with a fraction.
    EXPECT_EQ(value("-9223372036854775808.0"), std::numeric_limits<std::int64_t>::min());
    // 9.3e18 is integral but lies above 2^63, about 9.22e18, so it has no signed 64-bit value.
    for (const char* text : {"2240.5", "\"2240\"", "true", "null", "[1]", "9223372036854775808", "9.3e18", "-1e300"}) {
        EXPECT_EQ(value(text), std::nullopt) << text;
    }
}

}  // namespace
}  // namespace platform::foundation
