#pragma once

#include <vector>

#include "Sonavox/Diarizer/DiarizerChunkResult.hpp"
#include "Sonavox/Diarizer/DiarizerSegment.hpp"

namespace sonavox {

// What one timeline step produced.
struct DiarizerTimelineUpdate {
    std::vector<DiarizerSegment> finalizedSegments;  // segments that became final in this step
    std::vector<DiarizerSegment> tentativeSegments;  // every tentative segment after this step
    DiarizerChunkResult chunkResult;                 // the chunk that was added, as given
};

}  // namespace sonavox
