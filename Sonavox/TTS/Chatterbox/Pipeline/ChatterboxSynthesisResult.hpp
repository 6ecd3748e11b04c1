#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sonavox {

// What one synthesis of either Chatterbox engine gives its manager: the 24 kHz samples and the
// timings of its stages (wall-clock seconds).
struct ChatterboxSynthesisResult {
    std::vector<float> samples;
    // Speech tokens rendered (the trailing silence tokens included).
    std::int64_t speechTokenCount = 0;
    double prefillSeconds = 0;
    // The token loop, after the cache copy.
    double decodeSeconds = 0;
    // Tokens sampled, the stop token included.
    std::int64_t decodeSteps = 0;
    double flowSeconds = 0;
    double vocoderSeconds = 0;

    // The managers' log line: "Synthesized 1.23s (N tokens): prefill Xms, decode Y.Yms/token, flow
    // Zms, vocoder Wms", whole milliseconds truncated, the decode time per step (at least one step).
    std::string summary() const;
};

}  // namespace sonavox
