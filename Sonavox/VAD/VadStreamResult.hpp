#pragma once

#include <optional>

#include "Sonavox/VAD/VadStreamEvent.hpp"
#include "Sonavox/VAD/VadStreamState.hpp"

namespace sonavox {

// One streaming step: the state for the next chunk, at most one event, the chunk's probability.
struct VadStreamResult {
    VadStreamState state;
    std::optional<VadStreamEvent> event;
    float probability = 0;
};

}  // namespace sonavox
