#pragma once

#include <span>
#include <stop_token>

#include "ParlantoCore/Contracts/TranscriptSegment.hpp"

namespace parlanto::core {

// Decodes a whole recording again from its start, for checkpoints and the final text.
class SpeechSessionReconciling {
public:
    virtual ~SpeechSessionReconciling() = default;
    // One segment (index 0) for all the samples.
    virtual TranscriptSegment reconcile(std::span<const float> samples, const platform::foundation::UUID& sessionID,
                                        std::stop_token stop) = 0;
};

}  // namespace parlanto::core
