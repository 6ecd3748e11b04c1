#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/AVFAudio/AVAudioFormat.hpp"

namespace platform::avfaudio {

// The float samples of one channel: frame i is samples[i * stride] (stride > 1 when interleaved).
struct FloatChannel {
    float* samples;
    std::size_t stride;

    float& operator[](std::size_t frame) const { return samples[frame * stride]; }
};

// Samples of one format with a fixed capacity in frames, of which `frameLength` are valid.
// Storage starts zeroed.
class AVAudioPCMBuffer {
public:
    // Null when the storage cannot be allocated.
    static std::shared_ptr<AVAudioPCMBuffer> make(const AVAudioFormat& format, AVAudioFrameCount frameCapacity);

    const AVAudioFormat& format() const { return format_; }
    AVAudioFrameCount frameCapacity() const { return frameCapacity_; }
    AVAudioFrameCount frameLength() const { return frameLength_; }
    // Throws std::out_of_range above the capacity.
    void setFrameLength(AVAudioFrameCount frameLength);

    // Absent unless the samples are 32-bit float; `channel` must be below the channel count.
    std::optional<FloatChannel> floatChannelData(AVAudioChannelCount channel) const;

    // The raw storage, one span per buffer of the format, each over the whole capacity.
    std::vector<std::span<std::byte>> mutableAudioBufferList();
    std::span<const std::byte> audioBuffer(std::size_t index) const;

private:
    struct FreeDeleter {
        void operator()(std::byte* bytes) const { std::free(bytes); }
    };
    using Storage = std::unique_ptr<std::byte[], FreeDeleter>;

    AVAudioPCMBuffer(const AVAudioFormat& format, AVAudioFrameCount frameCapacity, std::vector<Storage> buffers);

    AVAudioFormat format_;
    AVAudioFrameCount frameCapacity_;
    AVAudioFrameCount frameLength_ = 0;
    std::vector<Storage> buffers_;
};

}  // namespace platform::avfaudio
