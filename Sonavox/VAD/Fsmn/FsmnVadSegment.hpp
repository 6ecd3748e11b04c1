#pragma once

#include <cstdint>

namespace sonavox {

// One stretch of speech, in milliseconds from the start of the audio; the end is exclusive.
struct FsmnVadSegment {
    std::int64_t startMs;
    std::int64_t endMs;

    friend bool operator==(const FsmnVadSegment&, const FsmnVadSegment&) = default;
};

}  // namespace sonavox
