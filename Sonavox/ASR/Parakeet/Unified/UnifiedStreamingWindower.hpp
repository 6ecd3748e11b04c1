#pragma once

#include <cstdint>
#include <optional>

#include "Sonavox/ASR/Parakeet/Unified/UnifiedConfig.hpp"

namespace sonavox {

// Plans the encoder windows of a growing stream in global sample and frame indices: each window
// holds left history, a new chunk and look-ahead. Holds no audio; its owner resets it by setting
// the three counters back and advances `decodedFrames` after each window it decodes.
struct UnifiedStreamingWindower {
    struct WindowPlan {
        // A multiple of `frameSamples`.
        std::int64_t startSample;
        std::int64_t endSample;
        std::int64_t startFrame;
        // Trailing frames kept for the next window: `rightFrames`, or 0 for the final window.
        std::int64_t rightContextFrames;

        bool operator==(const WindowPlan&) const = default;
    };

    explicit UnifiedStreamingWindower(UnifiedConfig config) : config(config) {}

    UnifiedConfig config;
    // Where the most recently planned window ended.
    std::int64_t consumedSamples = 0;
    // Frames decoded so far; written by the owner only.
    std::int64_t decodedFrames = 0;
    bool finalFlushEmitted = false;

    // The next window once `totalSamples` (everything received) allow one, or at the end of the
    // stream (`isFinal`) the window that closes it; nil when none can be planned now, and for
    // ever after the final window.
    std::optional<WindowPlan> nextWindow(std::int64_t totalSamples, bool isFinal);
};

}  // namespace sonavox
