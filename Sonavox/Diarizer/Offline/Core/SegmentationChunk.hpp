#pragma once

#include <cstdint>
#include <vector>

namespace sonavox {

// One analysis window of the offline segmentation, handed on to the embedding extraction.
struct SegmentationChunk {
    std::int64_t chunkIndex = 0;    // 0-based over the whole recording
    double chunkOffsetSeconds = 0;  // the window's start
    double frameDuration = 0;       // seconds per output frame
    std::vector<std::vector<float>> logProbs;        // frames x powerset classes
    std::vector<std::vector<float>> speakerWeights;  // frames x local speakers
};

}  // namespace sonavox
