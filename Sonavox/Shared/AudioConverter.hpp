#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Sonavox/Shared/AppLogger.hpp"
#include "platform/AVFAudio/AVAudioFormat.hpp"
#include "platform/AVFAudio/AVAudioPCMBuffer.hpp"
#include "platform/CoreMedia/CMSampleBuffer.hpp"

namespace sonavox {

// Turns audio of any origin (files, PCM buffers, captured sample buffers, float arrays at a known rate)
// into one channel of 32-bit float samples at the target rate. Holds no mutable state; every call
// makes its own platform objects. Failures are AudioConverterError, except the platform's
// AVAudioError when a file cannot be opened or its first block cannot be read.
class AudioConverter {
public:
    // Audio at a lower rate is refused (`conversionFailed`) when it needs converting: no recording
    // is made that way, and converting it up would multiply a tiny file into gigabytes.
    static constexpr double minimumSourceSampleRate = 1000;
    // The most frames one conversion produces (4 GiB of samples); larger outputs are refused
    // (`failedToCreateBuffer`) before anything is allocated.
    static constexpr double maximumOutputFrames = 1 << 30;

    // The target format is 32-bit float, one channel, non-interleaved, at `sampleRate` (which must be
    // positive; std::invalid_argument otherwise).
    explicit AudioConverter(double sampleRate = 16000, bool debug = false);
    // An absent format means the 16 kHz one-channel float format.
    explicit AudioConverter(std::optional<platform::avfaudio::AVAudioFormat> targetFormat, bool debug = false);

    const platform::avfaudio::AVAudioFormat& targetFormat() const { return targetFormat_; }
    bool debug() const { return debug_; }

    std::vector<float> resampleAudioFile(const std::filesystem::path& url) const;
    std::vector<float> resampleBuffer(const platform::avfaudio::AVAudioPCMBuffer& buffer) const;
    std::vector<float> resample(std::span<const float> samples, double sourceSampleRate) const;
    std::vector<float> resampleSampleBuffer(const platform::coremedia::CMSampleBuffer& sampleBuffer) const;
    // The sample buffer's audio in a new PCM buffer of its own format, without conversion.
    std::shared_ptr<platform::avfaudio::AVAudioPCMBuffer> extractAVAudioPCMBuffer(
        const platform::coremedia::CMSampleBuffer& sampleBuffer) const;

private:
    std::vector<float> convertBuffer(const platform::avfaudio::AVAudioPCMBuffer& buffer,
                                     const platform::avfaudio::AVAudioFormat& format) const;
    std::vector<float> resampleWithAVAudio(std::span<const float> samples, double sourceRate,
                                           double destinationRate) const;
    std::vector<float> linearResample(const platform::avfaudio::AVAudioPCMBuffer& buffer,
                                      const platform::avfaudio::AVAudioFormat& format) const;
    bool isTargetFormat(const platform::avfaudio::AVAudioFormat& format) const { return format == targetFormat_; }

    AppLogger logger_{"AudioConverter"};
    platform::avfaudio::AVAudioFormat targetFormat_;
    bool debug_;
};

// "The sample rate of N Hz is below 1000 Hz": why audio at an implausible rate is refused.
std::string implausibleSampleRate(double sampleRate);

}  // namespace sonavox
