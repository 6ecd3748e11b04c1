#pragma once

#include <memory>
#include <mutex>

#include "platform/AVFAudio/AudioInputEngine.hpp"

namespace platform::avfaudio {

// The default input device through PortAudio (PipeWire, PulseAudio or ALSA underneath): 32-bit
// float, up to two channels at the device's rate; the tap runs on PortAudio's callback thread.
// PortAudio reads the devices once when it starts and reports no device changes, so the
// configuration-change handler is never called; `refreshDevices` reads them again.
class PortAudioInput : public AudioInputEngine {
public:
    PortAudioInput();
    ~PortAudioInput() override;

    // A default input device exists (a sound server's source counts, whatever /dev/snd holds).
    bool isCaptureAuthorized() override;
    // Reads the devices again while no recording runs, so that one plugged in since is seen.
    void refreshDevices();
    std::optional<AVAudioFormat> inputFormat() override;
    void installTap(AVAudioFrameCount bufferSize, const AVAudioFormat& format, TapBlock block) override;
    void removeTap() override;
    void start() override;
    void stop() override;
    void setConfigurationChangeHandler(std::function<void()>) override {}

    // The stream and its tap, shared with PortAudio's callback thread.
    struct Stream;

private:
    bool initialized_ = false;
    std::mutex mutex_;
    std::unique_ptr<Stream> stream_;
};

}  // namespace platform::avfaudio
