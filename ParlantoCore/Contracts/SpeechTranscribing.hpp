#pragma once

#include <span>
#include <stop_token>

#include "ParlantoCore/Contracts/TranscriptSegment.hpp"

namespace parlanto::core {

// The recogniser as the pipeline sees it. Calls block until done; every implementation
// serialises them and may be called from any thread. A stop requested through `stop` ends the
// call with `CancellationError` where the implementation checks it.
class SpeechTranscribing {
public:
    virtual ~SpeechTranscribing() = default;

    // Loads the recogniser's models; returns at once when they are loaded.
    virtual void prepare(std::stop_token stop) = 0;

    // Recognises one window of 16 kHz mono samples. `index` is the job number and `offset` the
    // window's start in the session in seconds; the result carries both identifiers and word times
    // in session time. No samples give an empty segment; fewer than 4,800 samples, or audio the
    // recogniser rejects, throw `SpeechInputError::tooShort()`.
    virtual TranscriptSegment transcribe(std::span<const float> samples, const platform::foundation::UUID& sessionID,
                                         int index, double offset, std::stop_token stop) = 0;
};

}  // namespace parlanto::core
