#pragma once

#include <cstdint>
#include <vector>

namespace sonavox {

// The embedding of one local speaker in one segmentation window, with its PLDA features.
struct TimedEmbedding {
    std::int64_t chunkIndex = 0;
    std::int64_t speakerIndex = 0;  // the local speaker slot
    std::int64_t startFrame = 0;
    std::int64_t endFrame = 0;
    std::vector<float> frameWeights;
    double startTime = 0;  // seconds
    double endTime = 0;    // seconds
    std::vector<float> embedding256;
    std::vector<double> rho128;
};

}  // namespace sonavox
