#pragma once

#include <cstdint>
#include <vector>

namespace sonavox {

// One step of model output for a diarizer timeline: frames the model will not revise, then frames
// a later chunk may still revise, each frame-major (value s of frame f at f x numSpeakers + s).
struct DiarizerChunkResult {
    std::int64_t startFrame = 0;  // absolute frame of the first finalized frame
    std::vector<float> finalizedPredictions;
    std::int64_t finalizedFrameCount = 0;
    std::vector<float> tentativePredictions;
    std::int64_t tentativeFrameCount = 0;

    std::int64_t tentativeStartFrame() const;
    // The probability of `speaker` at finalized frame `frame` (counted from the chunk's first); 0 at
    // or beyond finalizedFrameCount or numSpeakers. Negative arguments, or an index outside the
    // array, are broken preconditions.
    float probability(std::int64_t speaker, std::int64_t frame, std::int64_t numSpeakers) const;
    // The same over the tentative frames.
    float tentativeProbability(std::int64_t speaker, std::int64_t frame, std::int64_t numSpeakers) const;
};

}  // namespace sonavox
