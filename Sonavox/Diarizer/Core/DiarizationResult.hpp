#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Sonavox/Diarizer/Core/ChunkEmbedding.hpp"
#include "Sonavox/Diarizer/Core/PipelineTimings.hpp"
#include "Sonavox/Diarizer/Core/TimedSpeakerSegment.hpp"

namespace sonavox {

// What a complete diarization run returns.
struct DiarizationResult {
    std::vector<TimedSpeakerSegment> segments;
    // Each known speaker's embedding, by speaker id.
    std::optional<std::map<std::string, std::vector<float>>> speakerDatabase;
    std::optional<std::vector<ChunkEmbedding>> chunkEmbeddings;
    std::optional<PipelineTimings> timings;
};

}  // namespace sonavox
