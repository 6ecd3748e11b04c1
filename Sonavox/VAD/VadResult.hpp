#pragma once

#include "Sonavox/VAD/VadState.hpp"

namespace sonavox {

// One model step: the chunk's speech probability and the state for the next chunk.
struct VadResult {
    float probability = 0;
    // probability >= the manager's default threshold
    bool isVoiceActive = false;
    // Seconds from the start of the step to the end of the model call.
    double processingTime = 0;
    VadState outputState;
};

}  // namespace sonavox
