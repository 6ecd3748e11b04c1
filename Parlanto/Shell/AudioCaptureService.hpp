#pragma once

#include <memory>

#include "Parlanto/AppModel/AudioCapturing.hpp"
#include "ParlantoCore/AudioCapture/AudioCapture.hpp"

namespace platform::avfaudio {
class PortAudioInput;
}

namespace parlanto::app {

// The core's audio capture on the default input device through PortAudio, or on a given engine.
class AudioCaptureService : public AudioCapturing {
public:
    AudioCaptureService();
    explicit AudioCaptureService(std::unique_ptr<platform::avfaudio::AudioInputEngine> engine);

    void start(Samples onSamples, Errors onError) override;
    std::vector<float> stop() override { return capture_.stop(); }

    // Whether the sound system offers a default input; `refresh` reads its devices again first
    // (PortAudio only, and only while nothing records).
    bool inputAvailable(bool refresh);

private:
    AudioCaptureService(std::unique_ptr<platform::avfaudio::PortAudioInput> input);

    platform::avfaudio::AudioInputEngine* engine_;
    platform::avfaudio::PortAudioInput* portAudio_ = nullptr;
    core::AudioCapture capture_;
};

}  // namespace parlanto::app
