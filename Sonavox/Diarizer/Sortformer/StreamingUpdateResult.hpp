#pragma once

#include <cstdint>
#include <vector>

#include "platform/Foundation/Precondition.hpp"

namespace sonavox {

// What one state update of the Sortformer diarizer yields: the speaker probabilities of the frames
// it made final and of the right-context frames later chunks revise, `numSpeakers` per frame.
struct StreamingUpdateResult {
    std::vector<float> confirmed;
    std::vector<float> tentative;
    std::int64_t numSpeakers = 0;

    std::int64_t confirmedFrameCount() const { return frames(confirmed); }
    std::int64_t tentativeFrameCount() const { return frames(tentative); }

private:
    std::int64_t frames(const std::vector<float>& values) const {
        platform::foundation::precondition(numSpeakers != 0, "a result without speakers has no frames");
        return static_cast<std::int64_t>(values.size()) / numSpeakers;
    }
};

}  // namespace sonavox
