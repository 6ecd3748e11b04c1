#pragma once

#include <cstdint>

namespace sonavox {

// A stretch of speech, in seconds from the start of the recording.
struct VadSegment {
    double startTime = 0;
    double endTime = 0;

    double duration() const { return endTime - startTime; }
    // The times in samples, truncated toward zero.
    std::int64_t startSample(int sampleRate) const { return static_cast<std::int64_t>(startTime * sampleRate); }
    std::int64_t endSample(int sampleRate) const { return static_cast<std::int64_t>(endTime * sampleRate); }
    std::int64_t sampleCount(int sampleRate) const { return endSample(sampleRate) - startSample(sampleRate); }

    bool operator==(const VadSegment&) const = default;
};

}  // namespace sonavox
