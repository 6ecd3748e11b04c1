/*
 * Builds raw embeddings and converts them to and from JSON, leaving the form of each value to
 * `SpeakerJSON`. Normalisation happens only in the constructor with arguments; decoding goes
 * through the default one and so keeps the stored numbers.
 */
#include "Sonavox/Diarizer/Clustering/RawEmbedding.hpp"

#include <nlohmann/json.hpp>

#include "Sonavox/Diarizer/Clustering/SpeakerJSON.hpp"
#include "Sonavox/Shared/VDSPOperations.hpp"
#include "platform/Foundation/JSONDecoding.hpp"

namespace sonavox {

RawEmbedding::RawEmbedding(platform::foundation::UUID segmentId, std::span<const float> embedding,
                           std::chrono::system_clock::time_point timestamp)
    : segmentId(segmentId), embedding(VDSPOperations::l2Normalize(embedding)), timestamp(timestamp) {}

// The ordered JSON type keeps insertion order, so the order of these assignments is the order of
// the keys.
void to_json(nlohmann::ordered_json& json, const RawEmbedding& embedding) {
    json = nlohmann::ordered_json::object();
    json["segmentId"] = embedding.segmentId.uuidString();
    json["embedding"] = SpeakerJSON::encodeFloats(embedding.embedding);
    json["timestamp"] = SpeakerJSON::encodeDate(embedding.timestamp);
}

void from_json(const nlohmann::json& json, RawEmbedding& embedding) {
    using namespace platform::foundation::JSONDecoding;
    // Decoding fills a local first, so a missing or malformed value throws with the caller's
    // object unchanged.
    RawEmbedding decoded;
    decoded.segmentId = SpeakerJSON::decodeUUID(requiredValue(json, "segmentId"));
    decoded.embedding = SpeakerJSON::decodeFloats(requiredValue(json, "embedding"));
    decoded.timestamp = SpeakerJSON::decodeDate(requiredValue(json, "timestamp"));
    embedding = std::move(decoded);
}

}  // namespace sonavox
