#pragma once

#include <cstdint>
#include <optional>

namespace sonavox {

// A start or end of speech in a stream.
struct VadStreamEvent {
    enum class Kind { speechStart, speechEnd };

    Kind kind = Kind::speechStart;
    // Samples (16 kHz) from the start of the stream.
    std::int64_t sampleIndex = 0;
    // The same position in seconds, rounded; only when the caller asked for seconds.
    std::optional<double> time;

    bool isStart() const { return kind == Kind::speechStart; }
    bool isEnd() const { return kind == Kind::speechEnd; }

    bool operator==(const VadStreamEvent&) const = default;
};

}  // namespace sonavox
