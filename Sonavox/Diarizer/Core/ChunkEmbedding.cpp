/*
 * Converts a chunk embedding to and from a JSON object with fixed keys. Both directions fill a
 * separate object first and move it into the target as the last step, so a failure part way leaves
 * the target as it was. The two functions must agree on the key names, since decoding asks for
 * each key that encoding writes.
 */
#include "Sonavox/Diarizer/Core/ChunkEmbedding.hpp"

#include <nlohmann/json.hpp>

#include <utility>

#include "platform/Foundation/JSONDecoding.hpp"
#include "platform/Foundation/JSONEncoding.hpp"
#include "platform/Foundation/Numbers.hpp"

namespace sonavox {

void to_json(nlohmann::ordered_json& json, const ChunkEmbedding& embedding) {
    using platform::foundation::JSONEncoding::encodableNumber;
    // Built apart and handed over whole: a number JSON cannot hold throws while it is built, and
    // `json` may be a document under construction that would never be destroyed.
    auto object = nlohmann::ordered_json::object();
    object["speakerId"] = embedding.speakerId;
    object["chunkIndex"] = embedding.chunkIndex;
    object["speakerIndex"] = embedding.speakerIndex;
    object["startTimeSeconds"] = encodableNumber(embedding.startTimeSeconds);
    object["endTimeSeconds"] = encodableNumber(embedding.endTimeSeconds);
    auto values = nlohmann::ordered_json::array();
    for (const float value : embedding.embedding256) {
        // Widening 0.1f directly would give the double 0.10000000149011612 and put those digits in
        // the JSON, so each float goes through the decimal conversion first.
        values.push_back(encodableNumber(platform::foundation::shortestDecimalDouble(value)));
    }
    object["embedding256"] = std::move(values);
    auto rho = nlohmann::ordered_json::array();
    for (const double value : embedding.rho128) rho.push_back(encodableNumber(value));
    object["rho128"] = std::move(rho);
    json = std::move(object);
}

void from_json(const nlohmann::json& json, ChunkEmbedding& embedding) {
    using namespace platform::foundation::JSONDecoding;
    ChunkEmbedding decoded;
    decoded.speakerId = decodeString(requiredValue(json, "speakerId"));
    decoded.chunkIndex = decodeInteger(requiredValue(json, "chunkIndex"));
    decoded.speakerIndex = decodeInteger(requiredValue(json, "speakerIndex"));
    decoded.startTimeSeconds = decodeDouble(requiredValue(json, "startTimeSeconds"));
    decoded.endTimeSeconds = decodeDouble(requiredValue(json, "endTimeSeconds"));
    // Values are appended in order, and the array's length sets the vector's length.
    for (const auto& value : decodeArray(requiredValue(json, "embedding256"))) {
        decoded.embedding256.push_back(decodeFloat(value));
    }
    for (const auto& value : decodeArray(requiredValue(json, "rho128"))) decoded.rho128.push_back(decodeDouble(value));
    embedding = std::move(decoded);
}

}  // namespace sonavox
