#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace sonavox {

// One local speaker's embedding in one chunk of an offline diarization.
struct ChunkEmbedding {
    std::string speakerId;  // the speaker the embedding was assigned to; empty when it has none
    std::int64_t chunkIndex = 0;
    std::int64_t speakerIndex = 0;  // the local speaker slot within the chunk
    double startTimeSeconds = 0;    // the chunk's start
    double endTimeSeconds = 0;      // the chunk's end
    std::vector<float> embedding256;
    std::vector<double> rho128;  // the embedding after the PLDA projection

    bool operator==(const ChunkEmbedding&) const = default;
};

// Keys in field order; decoding requires all seven and ignores others. A NaN or infinite number
// is refused with `platform::foundation::EncodingError`.
void to_json(nlohmann::ordered_json& json, const ChunkEmbedding& embedding);
void from_json(const nlohmann::json& json, ChunkEmbedding& embedding);

}  // namespace sonavox
