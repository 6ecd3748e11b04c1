#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/AVFAudio/AudioInputEngine.hpp"

namespace testsupport {

// A microphone that plays given interleaved samples (48 kHz stereo unless told otherwise) in tap
// buffers of the requested size from a thread of its own, as fast as the tap takes them; or, once
// `speakFrom` was called, as a voice heard in real time.
class PlayedAudioInput : public platform::avfaudio::AudioInputEngine {
public:
    explicit PlayedAudioInput(std::vector<float> interleaved, double sampleRate = 48'000,
                              platform::avfaudio::AVAudioChannelCount channels = 2)
        : samples_(std::move(interleaved)), sampleRate_(sampleRate), channels_(channels) {}
    ~PlayedAudioInput() override { stop(); }

    bool authorized = true;
    bool formatAvailable = true;
    bool startFails = false;

    bool isCaptureAuthorized() override { return authorized; }
    std::optional<platform::avfaudio::AVAudioFormat> inputFormat() override;
    void installTap(platform::avfaudio::AVAudioFrameCount bufferSize, const platform::avfaudio::AVAudioFormat& format,
                    TapBlock block) override;
    void removeTap() override;
    void start() override;
    void stop() override;
    void setConfigurationChangeHandler(std::function<void()> handler) override;

    // The samples become a voice that begins at `uptime` (the system's) and goes on in real time: the
    // engine, once started, hands on what is said from then on, each buffer when it has been said;
    // what was said before the start is lost, as with a real microphone.
    void speakFrom(double uptime) { spokenFrom_ = uptime; }
    // The system uptime of the last start; none before one.
    std::optional<double> startedAt() const;

    bool tapInstalled() const;
    // Waits until every sample was handed to the tap.
    void waitUntilPlayed();
    // What a device switch does.
    void changeConfiguration();

private:
    std::vector<float> samples_;
    double sampleRate_;
    platform::avfaudio::AVAudioChannelCount channels_;
    mutable std::mutex mutex_;
    platform::avfaudio::AVAudioFrameCount bufferSize_ = 0;
    TapBlock tap_;
    std::function<void()> configurationChanged_;
    std::optional<double> spokenFrom_;
    std::optional<double> startedAt_;
    std::jthread player_;
};

}  // namespace testsupport
