#pragma once

#include <cstdint>
#include <vector>

namespace sonavox {

// The whole offline segmentation of one recording.
struct SegmentationOutput {
    std::vector<std::vector<std::vector<float>>> logProbs;        // windows x frames x classes
    std::vector<std::vector<std::vector<float>>> speakerWeights;  // windows x frames x local speakers
    std::int64_t numChunks = 0;
    std::int64_t numFrames = 0;    // frames per window
    std::int64_t numSpeakers = 0;  // local speakers per window
    std::vector<double> chunkOffsets;  // window starts, seconds
    double frameDuration = 0;          // seconds per frame
};

}  // namespace sonavox
