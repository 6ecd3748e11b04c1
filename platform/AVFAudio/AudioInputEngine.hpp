#pragma once

#include <functional>
#include <optional>

#include "platform/AVFAudio/AVAudioFormat.hpp"
#include "platform/AVFAudio/AVAudioPCMBuffer.hpp"

namespace platform::avfaudio {

// The microphone as an engine with one tap on its input: buffers of the input format arrive on
// the engine's own thread while it runs.
class AudioInputEngine {
public:
    using TapBlock = std::function<void(const AVAudioPCMBuffer& buffer)>;

    virtual ~AudioInputEngine() = default;

    // Whether this process may capture audio: an input device exists.
    virtual bool isCaptureAuthorized() = 0;
    // The input's format; none when no input device can be opened.
    virtual std::optional<AVAudioFormat> inputFormat() = 0;
    virtual void installTap(AVAudioFrameCount bufferSize, const AVAudioFormat& format, TapBlock block) = 0;
    virtual void removeTap() = 0;
    // Throws when the input cannot be started.
    virtual void start() = 0;
    virtual void stop() = 0;
    // Called on any thread when the input device changes while running.
    virtual void setConfigurationChangeHandler(std::function<void()> handler) = 0;
};

}  // namespace platform::avfaudio
