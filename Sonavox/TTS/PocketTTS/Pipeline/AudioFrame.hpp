#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace sonavox::PocketTtsSynthesizer {

// The audio of one generation step, 24 kHz mono, with where it came from.
struct AudioFrame {
    std::vector<float> samples;
    // The step within its chunk, from 0 in every chunk.
    std::int64_t frameIndex = 0;
    std::int64_t chunkIndex = 0;
    std::int64_t chunkCount = 0;
    // Set by incremental sessions only.
    std::optional<std::int64_t> utteranceIndex;

    friend bool operator==(const AudioFrame&, const AudioFrame&) = default;
};

}  // namespace sonavox::PocketTtsSynthesizer
