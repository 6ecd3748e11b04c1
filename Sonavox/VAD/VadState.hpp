#pragma once

#include <cstddef>
#include <vector>

namespace sonavox {

// The Silero model's recurrent state between chunks, with the audio context fed before the next chunk.
struct VadState {
    static constexpr std::size_t contextLength = 64;
    static constexpr std::size_t stateLength = 128;

    std::vector<float> hiddenState;
    std::vector<float> cellState;
    // The last samples of the previous chunk, after padding.
    std::vector<float> context;

    static VadState initial() {
        return {std::vector<float>(stateLength), std::vector<float>(stateLength), std::vector<float>(contextLength)};
    }

    bool operator==(const VadState&) const = default;
};

}  // namespace sonavox
