#pragma once

#include <cstdint>

namespace platform::avfaudio {

// The raw layout of a stream of audio samples, as carried by captured sample buffers.
struct AudioStreamDescription {
    static constexpr std::uint32_t linearPCM = 0x6C70636D;  // 'lpcm'

    static constexpr std::uint32_t flagIsFloat = 1u << 0;
    static constexpr std::uint32_t flagIsBigEndian = 1u << 1;
    static constexpr std::uint32_t flagIsSignedInteger = 1u << 2;
    static constexpr std::uint32_t flagIsPacked = 1u << 3;
    static constexpr std::uint32_t flagIsNonInterleaved = 1u << 5;

    double sampleRate = 0;
    std::uint32_t formatID = linearPCM;
    std::uint32_t formatFlags = 0;
    std::uint32_t bytesPerPacket = 0;
    std::uint32_t framesPerPacket = 0;
    // For non-interleaved layouts: the bytes of one frame of one channel.
    std::uint32_t bytesPerFrame = 0;
    std::uint32_t channelsPerFrame = 0;
    std::uint32_t bitsPerChannel = 0;

    friend bool operator==(const AudioStreamDescription&, const AudioStreamDescription&) = default;
};

}  // namespace platform::avfaudio
