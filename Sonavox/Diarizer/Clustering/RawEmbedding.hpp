#pragma once

#include <chrono>
#include <span>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/Foundation/UUID.hpp"

namespace sonavox {

// One embedding a speaker was built from, with the segment it came from.
struct RawEmbedding {
    platform::foundation::UUID segmentId;
    std::vector<float> embedding;
    std::chrono::system_clock::time_point timestamp;

    RawEmbedding() = default;  // for decoding into
    // Stores the embedding at unit length.
    RawEmbedding(platform::foundation::UUID segmentId, std::span<const float> embedding,
                 std::chrono::system_clock::time_point timestamp);
};

// "segmentId" (upper-case UUID), "embedding", "timestamp" (seconds since 2001-01-01 UTC), in this
// order; decoding takes the values as stored, unnormalised.
void to_json(nlohmann::ordered_json& json, const RawEmbedding& embedding);
void from_json(const nlohmann::json& json, RawEmbedding& embedding);

}  // namespace sonavox
