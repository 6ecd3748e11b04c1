/*
 * Converts a token timing to and from a JSON object, using the same five keys in both directions.
 * Writing goes through an ordered object, so the keys keep the order in which they are assigned.
 */
#include "Sonavox/ASR/Parakeet/TokenTiming.hpp"

#include <nlohmann/json.hpp>

#include "platform/Foundation/JSONDecoding.hpp"
#include "platform/Foundation/Numbers.hpp"

namespace sonavox {

void to_json(nlohmann::ordered_json& json, const TokenTiming& timing) {
    json = nlohmann::ordered_json::object();
    json["token"] = timing.token;
    json["tokenId"] = timing.tokenId;
    json["startTime"] = timing.startTime;
    json["endTime"] = timing.endTime;
    // Plain widening to double would write the float 0.9 as 0.8999999761581421.
    json["confidence"] = platform::foundation::shortestDecimalDouble(timing.confidence);
}

void from_json(const nlohmann::json& json, TokenTiming& timing) {
    using namespace platform::foundation::JSONDecoding;
    // Fields are filled one by one, so a throw part way leaves the earlier ones already
    // overwritten.
    timing.token = decodeString(requiredValue(json, "token"));
    timing.tokenId = decodeInteger(requiredValue(json, "tokenId"));
    timing.startTime = decodeDouble(requiredValue(json, "startTime"));
    timing.endTime = decodeDouble(requiredValue(json, "endTime"));
    timing.confidence = decodeFloat(requiredValue(json, "confidence"));
}

}  // namespace sonavox
