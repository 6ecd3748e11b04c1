/*
 * Turns a growing sample count into overlapping encoder windows: each call moves the end forward
 * one step, derives the start backwards from it, and goes quiet after the closing window.
 */
#include "Sonavox/ASR/Parakeet/Unified/UnifiedStreamingWindower.hpp"

#include <algorithm>

namespace sonavox {

std::optional<UnifiedStreamingWindower::WindowPlan> UnifiedStreamingWindower::nextWindow(std::int64_t totalSamples,
                                                                                         bool isFinal) {
    if (finalFlushEmitted) return std::nullopt;
    const std::int64_t need =
        consumedSamples == 0 ? config.chunkSamples() + config.rightSamples() : config.chunkSamples();
    const std::int64_t target = consumedSamples + need;
    std::int64_t end;
    bool final;
    if (totalSamples >= target) {
        end = target;
        final = isFinal && target == totalSamples;
    } else if (!isFinal) {
        return std::nullopt;
    } else if (consumedSamples < totalSamples || (consumedSamples == totalSamples && totalSamples >= 1)) {
        // Also reached when a non-final window already consumed everything: it held back
        // `rightFrames`, so a closing window must still release them.
        end = totalSamples;
        final = true;
    } else {
        return std::nullopt;
    }
    if (final) finalFlushEmitted = true;
    std::int64_t start = std::max<std::int64_t>(0, end - config.windowSamples());
    // Rounds up, so the window never exceeds `windowSamples`: at 100 samples per frame, 250
    // becomes 300.
    if (const std::int64_t remainder = start % config.frameSamples; remainder != 0)
        start += config.frameSamples - remainder;
    consumedSamples = end;
    return WindowPlan{start, end, start / config.frameSamples, final ? 0 : config.rightFrames};
}

}  // namespace sonavox
