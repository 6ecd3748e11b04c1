#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/AVFAudio/AudioStreamDescription.hpp"

namespace platform::coremedia {

using OSStatus = std::int32_t;

inline constexpr OSStatus noErr = 0;
// The destination buffer list does not have the layout or the room for the requested frames.
inline constexpr OSStatus sampleBufferErrorArrayTooSmall = -12737;
// The sample buffer's own data does not hold the requested frames in its described layout.
inline constexpr OSStatus sampleBufferErrorInvalidMediaFormat = -12743;

// The format of the media in a sample buffer; an audio format carries its stream description.
struct CMFormatDescription {
    std::optional<avfaudio::AudioStreamDescription> audioStreamDescription;
};

// Captured audio: a format description, a number of samples (frames) and the PCM data, one byte
// buffer per buffer of the described layout (one per channel when non-interleaved).
class CMSampleBuffer {
public:
    CMSampleBuffer(std::optional<CMFormatDescription> formatDescription, std::int64_t numSamples,
                   std::vector<std::vector<std::byte>> buffers);

    const std::optional<CMFormatDescription>& formatDescription() const { return formatDescription_; }
    std::int64_t numSamples() const { return numSamples_; }

    // Copies `frameCount` frames from `frameOffset` into the destination buffers (same layout);
    // returns noErr or one of the error statuses above.
    OSStatus copyPCMDataIntoAudioBufferList(std::int64_t frameOffset, std::int64_t frameCount,
                                            std::span<const std::span<std::byte>> bufferList) const;

private:
    std::optional<CMFormatDescription> formatDescription_;
    std::int64_t numSamples_;
    std::vector<std::vector<std::byte>> buffers_;
};

}  // namespace platform::coremedia
