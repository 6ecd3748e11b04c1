#pragma once

#include <string>

namespace sonavox {

// One timed piece of a Paraformer transcript, in seconds from the start of the audio.
struct TimestampedSegment {
    double startTime;
    double endTime;
    std::string text;

    bool operator==(const TimestampedSegment&) const = default;
};

}  // namespace sonavox
