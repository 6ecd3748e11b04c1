/*
 * Allocates zeroed sample storage for a format and hands out views into it. The make function
 * creates one block per buffer of the format, so interleaved audio has a single block and
 * non-interleaved audio one per channel. The views point into blocks the object owns and must not
 * outlive it. Raw views span the whole capacity, whatever frameLength says, so a writer fills the
 * storage and sets the length separately.
 */
#include "platform/AVFAudio/AVAudioPCMBuffer.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "platform/Foundation/Precondition.hpp"

namespace platform::avfaudio {

std::shared_ptr<AVAudioPCMBuffer> AVAudioPCMBuffer::make(const AVAudioFormat& format,
                                                         AVAudioFrameCount frameCapacity) {
    const std::size_t bytesPerFrame = format.bytesPerFrameInBuffer();
    // Dividing first keeps the product below from wrapping where size_t has 32 bits.
    if (bytesPerFrame != 0 && frameCapacity > std::numeric_limits<std::size_t>::max() / bytesPerFrame) return nullptr;
    // At least one byte is requested because calloc may return null for size zero, which would
    // look like a failed allocation.
    const std::size_t bytes = std::max<std::size_t>(1, frameCapacity * bytesPerFrame);
    std::vector<Storage> buffers;
    try {
        buffers.reserve(format.bufferCount());
        for (std::uint32_t i = 0; i < format.bufferCount(); ++i) {
            // calloc leaves large zeroed blocks untouched until they are written.
            Storage storage(static_cast<std::byte*>(std::calloc(bytes, 1)));
            if (!storage) return nullptr;
            buffers.push_back(std::move(storage));
        }
    } catch (const std::bad_alloc&) {
        // Blocks already allocated are released by their Storage owners on this path and on the
        // null return above.
        return nullptr;
    }
    return std::shared_ptr<AVAudioPCMBuffer>(new AVAudioPCMBuffer(format, frameCapacity, std::move(buffers)));
}

AVAudioPCMBuffer::AVAudioPCMBuffer(const AVAudioFormat& format, AVAudioFrameCount frameCapacity,
                                   std::vector<Storage> buffers)
    : format_(format), frameCapacity_(frameCapacity), buffers_(std::move(buffers)) {}

void AVAudioPCMBuffer::setFrameLength(AVAudioFrameCount frameLength) {
    if (frameLength > frameCapacity_) throw std::out_of_range("frame length exceeds the buffer's capacity");
    frameLength_ = frameLength;
}

std::optional<FloatChannel> AVAudioPCMBuffer::floatChannelData(AVAudioChannelCount channel) const {
    platform::foundation::precondition(channel < format_.channelCount(), "no such channel");
    if (format_.commonFormat() != AVAudioCommonFormat::pcmFormatFloat32) return std::nullopt;
    if (format_.isInterleaved()) {
        // Channel 1 of a stereo buffer starts at sample 1 with stride 2, so its frame 3 is sample
        // 1 + 3 * 2 = 7.
        return FloatChannel{reinterpret_cast<float*>(buffers_[0].get()) + channel, format_.channelCount()};
    }
    return FloatChannel{reinterpret_cast<float*>(buffers_[channel].get()), 1};
}

std::vector<std::span<std::byte>> AVAudioPCMBuffer::mutableAudioBufferList() {
    std::vector<std::span<std::byte>> list;
    list.reserve(buffers_.size());
    const std::size_t bytes = std::size_t{frameCapacity_} * format_.bytesPerFrameInBuffer();
    for (auto& buffer : buffers_) list.emplace_back(buffer.get(), bytes);
    return list;
}

std::span<const std::byte> AVAudioPCMBuffer::audioBuffer(std::size_t index) const {
    return {buffers_.at(index).get(), std::size_t{frameCapacity_} * format_.bytesPerFrameInBuffer()};
}

}  // namespace platform::avfaudio
