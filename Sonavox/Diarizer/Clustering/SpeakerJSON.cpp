/*
 * Holds the conversions between speaker record values and JSON. Each reader first checks the JSON
 * type through the shared decoding helpers, then converts; a value of the right type that yields
 * no date or UUID is reported as corrupted data.
 */
#include "Sonavox/Diarizer/Clustering/SpeakerJSON.hpp"

#include <nlohmann/json.hpp>

#include "platform/Foundation/JSONDecoding.hpp"
#include "platform/Foundation/Numbers.hpp"
#include "platform/Foundation/ReferenceDate.hpp"

namespace sonavox::SpeakerJSON {

using platform::foundation::DecodingError;
namespace decoding = platform::foundation::JSONDecoding;

nlohmann::ordered_json encodeFloats(const std::vector<float>& values) {
    auto array = nlohmann::ordered_json::array();
    // A plain widening to double would write the float 0.1 as 0.10000000149011612, so each value
    // goes through the shortest-decimal conversion.
    for (const float value : values) array.push_back(platform::foundation::shortestDecimalDouble(value));
    return array;
}

std::vector<float> decodeFloats(const nlohmann::json& value) {
    std::vector<float> values;
    for (const auto& element : decoding::decodeArray(value)) values.push_back(decoding::decodeFloat(element));
    return values;
}

double encodeDate(std::chrono::system_clock::time_point date) {
    return platform::foundation::timeIntervalSinceReferenceDate(date);
}

std::chrono::system_clock::time_point decodeDate(const nlohmann::json& value) {
    // The result is empty for a number of seconds that the clock type cannot represent.
    const auto date = platform::foundation::dateFromReferenceInterval(decoding::decodeDouble(value));
    if (!date) throw DecodingError(DecodingError::Kind::dataCorrupted, "date out of range");
    return *date;
}

platform::foundation::UUID decodeUUID(const nlohmann::json& value) {
    const auto uuid = platform::foundation::UUID::fromString(decoding::decodeString(value));
    if (!uuid) throw DecodingError(DecodingError::Kind::dataCorrupted, "invalid UUID string");
    return *uuid;
}

}  // namespace sonavox::SpeakerJSON
