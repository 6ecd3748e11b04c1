#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/AVFAudio/AudioStreamDescription.hpp"

namespace platform::avfaudio {

using AVAudioFrameCount = std::uint32_t;
using AVAudioPacketCount = std::uint32_t;
using AVAudioChannelCount = std::uint32_t;
using AVAudioFramePosition = std::int64_t;

enum class AVAudioCommonFormat { pcmFormatFloat32, pcmFormatFloat64, pcmFormatInt16, pcmFormatInt32 };

// A PCM layout: sample type, rate, channel count and interleaving. Host byte order.
class AVAudioFormat {
public:
    static constexpr AVAudioChannelCount maximumChannelCount = 1024;

    // Absent for a rate that is not positive and finite, or a channel count outside 1 ... maximumChannelCount.
    static std::optional<AVAudioFormat> make(AVAudioCommonFormat commonFormat, double sampleRate,
                                             AVAudioChannelCount channels, bool interleaved);
    // Absent for anything but packed, host-order linear PCM of 16 or 32-bit integers or 32 or 64-bit floats.
    static std::optional<AVAudioFormat> make(const AudioStreamDescription& description);

    AVAudioCommonFormat commonFormat() const { return commonFormat_; }
    double sampleRate() const { return sampleRate_; }
    AVAudioChannelCount channelCount() const { return channelCount_; }
    bool isInterleaved() const { return interleaved_; }

    std::uint32_t bytesPerSample() const;
    // One buffer per channel when non-interleaved, else one buffer for all.
    std::uint32_t bufferCount() const { return interleaved_ ? 1 : channelCount_; }
    std::uint32_t bytesPerFrameInBuffer() const { return bytesPerSample() * (interleaved_ ? channelCount_ : 1); }
    AudioStreamDescription streamDescription() const;

    // For example "2 ch, 48000 Hz, Float32, deinterleaved".
    std::string description() const;

    friend bool operator==(const AVAudioFormat&, const AVAudioFormat&) = default;

private:
    AVAudioFormat(AVAudioCommonFormat commonFormat, double sampleRate, AVAudioChannelCount channels, bool interleaved)
        : commonFormat_(commonFormat), sampleRate_(sampleRate), channelCount_(channels), interleaved_(interleaved) {}

    AVAudioCommonFormat commonFormat_;
    double sampleRate_;
    AVAudioChannelCount channelCount_;
    bool interleaved_;
};

}  // namespace platform::avfaudio
