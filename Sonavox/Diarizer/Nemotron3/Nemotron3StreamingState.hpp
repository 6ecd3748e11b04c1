#pragma once

#include <cstdint>
#include <vector>

#include "Sonavox/Diarizer/Nemotron3/Nemotron3Config.hpp"

namespace sonavox {

// The Nemotron 3 model's memory of one stream: speaker cache and FIFO of encoder frames with their
// speaker probabilities, every array at its full capacity (frame after frame); only the first
// `spkcacheLength` / `fifoLength` frames mean anything.
struct Nemotron3StreamingState {
    std::vector<float> spkcache;
    std::int64_t spkcacheLength = 0;
    std::vector<float> spkcachePreds;
    bool spkcacheCompressed = false;
    std::vector<float> fifo;
    std::int64_t fifoLength = 0;
    std::vector<float> fifoPreds;

    // Zero-filled arrays of the configuration's capacities.
    explicit Nemotron3StreamingState(const Nemotron3Config& config);
};

// One processed chunk: `frameCount` output frames of 10 ms, `numSpeakers` probabilities each.
struct Nemotron3ChunkResult {
    std::vector<float> probabilities;
    std::int64_t frameCount = 0;
    std::int64_t numSpeakers = Nemotron3Config::numSpeakers;
};

// One speaker turn, [startSeconds, endSeconds).
struct Nemotron3Segment {
    std::int64_t speakerIndex;
    float startSeconds;
    float endSeconds;

    bool operator==(const Nemotron3Segment&) const = default;
};

}  // namespace sonavox
