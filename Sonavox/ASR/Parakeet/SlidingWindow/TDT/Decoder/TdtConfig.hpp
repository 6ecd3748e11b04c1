#pragma once

#include <cstdint>
#include <vector>

namespace sonavox {

// Settings of the token-and-duration transducer decoder.
struct TdtConfig {
    // Carried along; decoding does not consult it.
    bool includeTokenDuration = true;
    // Most tokens emitted at one encoder frame before time is forced on; also the iteration cap
    // of the last-window flush.
    std::int64_t maxSymbolsPerStep = 10;
    // Encoder frames of each duration-bin index of the joint model.
    std::vector<std::int64_t> durationBins{0, 1, 2, 3, 4};
    std::int64_t blankId = 8192;
    // Token positions of the new window searched by the window-seam de-duplication.
    std::int64_t boundarySearchFrames = 20;
    // Most tokens one decoding call decodes (emits or suppresses) in its main loop.
    std::int64_t maxTokensPerChunk = 150;
    // Consecutive blanks after which the last-window flush stops.
    std::int64_t consecutiveBlankLimit = 5;

    static const TdtConfig& default_();

    bool operator==(const TdtConfig&) const = default;
};

}  // namespace sonavox
