/*
 * Holds captured PCM audio and copies a range of its frames into buffers supplied by the caller.
 * The copy validates the format, the range and the sizes of both sides before it writes, so an
 * error status leaves the destinations untouched.
 */
#include "platform/CoreMedia/CMSampleBuffer.hpp"

#include <cstdint>
#include <cstring>

namespace platform::coremedia {

CMSampleBuffer::CMSampleBuffer(std::optional<CMFormatDescription> formatDescription, std::int64_t numSamples,
                               std::vector<std::vector<std::byte>> buffers)
    : formatDescription_(std::move(formatDescription)), numSamples_(numSamples), buffers_(std::move(buffers)) {}

OSStatus CMSampleBuffer::copyPCMDataIntoAudioBufferList(std::int64_t frameOffset, std::int64_t frameCount,
                                                        std::span<const std::span<std::byte>> bufferList) const {
    if (!formatDescription_ || !formatDescription_->audioStreamDescription) return sampleBufferErrorInvalidMediaFormat;
    // Subtracting avoids overflow in offset plus count. With 100 samples and offset 90, a count of
    // 20 exceeds the remaining 10 and is refused; offset 100 with count 0 passes.
    if (frameOffset < 0 || frameCount < 0 || frameOffset > numSamples_ || frameCount > numSamples_ - frameOffset) {
        return sampleBufferErrorInvalidMediaFormat;
    }
    const std::uint64_t bytesPerFrame = formatDescription_->audioStreamDescription->bytesPerFrame;
    // The range lies within `numSamples_`, so if the whole buffer's byte size fits, `start +
    // bytes` fits too.
    if (bytesPerFrame != 0 && static_cast<std::uint64_t>(numSamples_) > UINT64_MAX / bytesPerFrame) {
        return sampleBufferErrorInvalidMediaFormat;
    }
    const std::uint64_t start = static_cast<std::uint64_t>(frameOffset) * bytesPerFrame;
    const std::uint64_t bytes = static_cast<std::uint64_t>(frameCount) * bytesPerFrame;
    if (bufferList.size() != buffers_.size()) return sampleBufferErrorArrayTooSmall;
    for (std::size_t i = 0; i < buffers_.size(); ++i) {
        if (buffers_[i].size() < start + bytes) return sampleBufferErrorInvalidMediaFormat;
        if (bufferList[i].size() < bytes) return sampleBufferErrorArrayTooSmall;
    }
    for (std::size_t i = 0; i < buffers_.size(); ++i) {
        // Empty buffers may have a null `data()`, which `memcpy` does not accept even for zero
        // bytes.
        if (bytes > 0) std::memcpy(bufferList[i].data(), buffers_[i].data() + start, bytes);
    }
    return noErr;
}

}  // namespace platform::coremedia
