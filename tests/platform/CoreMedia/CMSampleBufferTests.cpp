/*
 * Checks copying a range of frames from a sample buffer into spans the caller owns. A buffer is
 * built from an optional format, a frame count and blocks of bytes. The format's frame size turns
 * frame numbers into byte offsets, and a request that cannot be met returns a status code.
 */
#include "platform/CoreMedia/CMSampleBuffer.hpp"

#include <gtest/gtest.h>

namespace platform::coremedia {
namespace {

using avfaudio::AudioStreamDescription;

AudioStreamDescription int16Stereo() {
    AudioStreamDescription d;
    d.sampleRate = 48000;
    d.formatFlags = AudioStreamDescription::flagIsSignedInteger | AudioStreamDescription::flagIsPacked;
    // Two interleaved channels of 16 bits take 2 * 2 = 4 bytes a frame.
    d.bytesPerPacket = d.bytesPerFrame = 4;
    d.framesPerPacket = 1;
    d.channelsPerFrame = 2;
    d.bitsPerChannel = 16;
    return d;
}

std::vector<std::byte> bytes(std::initializer_list<int> values) {
    std::vector<std::byte> result;
    for (int v : values) result.push_back(static_cast<std::byte>(v));
    return result;
}

TEST(CMSampleBuffer, CopiesTheRequestedFramesAndReportsMalformedRequests) {
    const CMSampleBuffer buffer(CMFormatDescription{int16Stereo()}, 2, {bytes({1, 2, 3, 4, 5, 6, 7, 8})});
    std::vector<std::byte> destination(8);
    std::vector<std::span<std::byte>> list{destination};
    EXPECT_EQ(buffer.copyPCMDataIntoAudioBufferList(1, 1, list), noErr);
    // Frame 1 starts at byte 1 * 4, so the copy runs from 5 to 8.
    EXPECT_EQ(destination[0], std::byte{5});
    EXPECT_EQ(destination[3], std::byte{8});

    EXPECT_EQ(buffer.copyPCMDataIntoAudioBufferList(1, 2, list), sampleBufferErrorInvalidMediaFormat);
    std::vector<std::byte> small(4);
    std::vector<std::span<std::byte>> smallList{small};
    EXPECT_EQ(buffer.copyPCMDataIntoAudioBufferList(0, 2, smallList), sampleBufferErrorArrayTooSmall);

    // Three frames need 12 bytes and only 4 are held. The 8-byte destination is too small as well,
    // so the missing data is what gets reported.
    const CMSampleBuffer shortData(CMFormatDescription{int16Stereo()}, 3, {bytes({1, 2, 3, 4})});
    EXPECT_EQ(shortData.copyPCMDataIntoAudioBufferList(0, 3, list), sampleBufferErrorInvalidMediaFormat);
    const CMSampleBuffer noFormat(std::nullopt, 1, {bytes({1, 2, 3, 4})});
    EXPECT_EQ(noFormat.copyPCMDataIntoAudioBufferList(0, 1, list), sampleBufferErrorInvalidMediaFormat);
}

}  // namespace
}  // namespace platform::coremedia
