#pragma once

#include <cstdint>
#include <vector>

namespace sonavox {

// The audio of one LuxTTS synthesis and what went into it.
struct LuxTtsSynthesisResult {
    std::vector<float> samples;        // mono, each sample in [-1, 1]
    int sampleRate = 48000;
    std::int64_t promptFrames = 0;     // mel frames of the prompt (m)
    std::int64_t generatedFrames = 0;  // frames generated for the text (g)
    std::int64_t featuresLength = 0;   // m + g
    int redraws = 0;                   // re-drawn spans (set by the manager)
    int residualPauses = 0;            // spurious pauses left (set by the manager)
};

}  // namespace sonavox
