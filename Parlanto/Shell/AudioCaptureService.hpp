#pragma once

#include <memory>

#include "Parlanto/AppModel/AudioCapturing.hpp"
#include "ParlantoCore/AudioCapture/AudioCapture.hpp"

namespace parlanto::app {

// The core's audio capture on the default input device through PortAudio, or on a given engine.
class AudioCaptureService : public AudioCapturing {
public:
    AudioCaptureService();
    explicit AudioCaptureService(std::unique_ptr<platform::avfaudio::AudioInputEngine> engine);

    void start(Samples onSamples, Errors onError) override;
    std::vector<float> stop() override { return capture_.stop(); }

private:
    core::AudioCapture capture_;
};

}  // namespace parlanto::app
