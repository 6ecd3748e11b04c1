#pragma once

#include <cstdint>
#include <optional>

#include "Sonavox/VAD/VadState.hpp"

namespace sonavox {

// Everything a voice activity stream carries from one chunk to the next.
struct VadStreamState {
    VadState modelState = VadState::initial();
    // Inside speech: after a start event, before its end event.
    bool triggered = false;
    // While an end is pending: the processed samples at the end of the first chunk of the silence.
    std::optional<std::int64_t> tempEndSample;
    // Samples of all chunks so far, at their real lengths.
    std::int64_t processedSamples = 0;
    // While an end is pending: the first sample of the silence, where the speech ended.
    std::optional<std::int64_t> silenceStartSample;

    static VadStreamState initial() { return {}; }

    bool operator==(const VadStreamState&) const = default;
};

}  // namespace sonavox
