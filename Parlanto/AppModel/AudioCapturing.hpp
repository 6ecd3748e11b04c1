#pragma once

#include <functional>
#include <string>
#include <vector>

namespace parlanto::app {

// The microphone as the model uses it.
class AudioCapturing {
public:
    // A chunk of 16 kHz mono samples and its level from 0 to 1; called on the audio thread.
    using Samples = std::function<void(std::vector<float> chunk, float level)>;
    // A later problem as German text; called on the audio thread.
    using Errors = std::function<void(const std::string& message)>;

    virtual ~AudioCapturing() = default;

    // Starts the default input; throws `VoiceError` when it runs already, is not allowed or has an
    // unusable format.
    virtual void start(Samples onSamples, Errors onError) = 0;
    // Stops and returns every sample of the recording in order; empty when it was not running.
    virtual std::vector<float> stop() = 0;
};

}  // namespace parlanto::app
