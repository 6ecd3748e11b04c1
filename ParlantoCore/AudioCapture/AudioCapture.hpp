#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ParlantoCore/AudioCapture/AudioCaptureBuffer.hpp"
#include "platform/AVFAudio/AudioInputEngine.hpp"

namespace parlanto::core {

// Records the microphone for one dictation at a time as 16 kHz mono samples, capped at 20
// minutes, and hands every converted piece to the caller as soon as it exists. The callbacks run
// on the engine's thread, in capture order.
class AudioCapture {
public:
    using SamplesHandler = std::function<void(const std::vector<float>& samples)>;
    using LevelHandler = std::function<void(float level)>;
    using ErrorHandler = std::function<void(const std::exception& error)>;

    explicit AudioCapture(std::unique_ptr<platform::avfaudio::AudioInputEngine> engine);
    ~AudioCapture();

    bool isRunning() const;
    // Throws `VoiceError` (or the engine's error when it cannot start) and then leaves nothing installed.
    void start(SamplesHandler onSamples, LevelHandler onLevel, ErrorHandler onError);
    // The form the application uses: samples with their level, errors as their message.
    void start(std::function<void(const std::vector<float>&, float)> onSamples,
               std::function<void(const std::string&)> onError);
    // Ends the recording and returns all of its samples; nothing when not running.
    std::vector<float> stop();

private:
    std::unique_ptr<platform::avfaudio::AudioInputEngine> engine_;
    mutable std::mutex lock_;
    bool running_ = false;
    std::shared_ptr<AudioCaptureBuffer> activeBuffer_;
};

}  // namespace parlanto::core
