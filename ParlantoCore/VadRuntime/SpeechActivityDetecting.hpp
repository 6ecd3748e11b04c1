#pragma once

#include <span>
#include <stop_token>

#include "Sonavox/VAD/VadStreamState.hpp"

namespace parlanto::core {

// The voice activity detector's state carried from chunk to chunk; opaque to the caller.
struct SpeechActivityState {
    sonavox::VadStreamState modelState = sonavox::VadStreamState::initial();
};

struct SpeechActivityResult {
    // The state to pass with the next chunk.
    SpeechActivityState state;
    // This chunk completed an end of speech.
    bool speechEnded = false;
};

// Tells, chunk by chunk, where speech ended. Calls block; one recording's calls come in order,
// each with the state the previous one returned.
class SpeechActivityDetecting {
public:
    virtual ~SpeechActivityDetecting() = default;
    virtual SpeechActivityResult detectActivity(std::span<const float> samples, const SpeechActivityState& state,
                                                std::stop_token stop) = 0;
};

}  // namespace parlanto::core
