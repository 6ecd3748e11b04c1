/*
 * Checks which audio formats AVAudioFormat::make accepts, that a format survives the way through
 * its stream description and back, and how it is printed. make() returns an empty result for
 * unusable values instead of throwing, so callers have to test it before use.
 */
#include "platform/AVFAudio/AVAudioFormat.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace platform::avfaudio {
namespace {

using D = AudioStreamDescription;

TEST(AVAudioFormat, RejectsUnusableRatesAndChannelCounts) {
    EXPECT_TRUE(AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, 16000, 1, false));
    // Both limits from the inside: a rate need only be positive and finite, even below 1 Hz, and
    // 1024 channels are the most allowed.
    EXPECT_TRUE(AVAudioFormat::make(AVAudioCommonFormat::pcmFormatInt16, 0.5, 1024, true));
    EXPECT_FALSE(AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, 0, 1, false));
    EXPECT_FALSE(AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, -8000, 1, false));
    // NaN compares false with everything, so a check such as `rate <= 0` alone would let it
    // through.
    EXPECT_FALSE(AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, std::numeric_limits<double>::quiet_NaN(), 1, false));
    EXPECT_FALSE(AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, std::numeric_limits<double>::infinity(), 1, false));
    EXPECT_FALSE(AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, 16000, 0, false));
    EXPECT_FALSE(AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, 16000, 1025, false));
}

TEST(AVAudioFormat, StreamDescriptionsRoundTripAndMalformedOnesAreRejected) {
    for (const auto common : {AVAudioCommonFormat::pcmFormatFloat32, AVAudioCommonFormat::pcmFormatFloat64,
                              AVAudioCommonFormat::pcmFormatInt16, AVAudioCommonFormat::pcmFormatInt32}) {
        for (const bool interleaved : {false, true}) {
            const auto format = AVAudioFormat::make(common, 44100, 2, interleaved);
            EXPECT_EQ(AVAudioFormat::make(format->streamDescription()), format);
        }
    }
    const D good = AVAudioFormat::make(AVAudioCommonFormat::pcmFormatInt16, 48000, 2, true)->streamDescription();
    // Interleaved frames hold all channels: 2 channels * 2 bytes.
    EXPECT_EQ(good.bytesPerFrame, 4u);

    // Changes one field in a copy of the good description, so each refusal is due to that field
    // alone.
    auto variant = [&](auto change) {
        D d = good;
        change(d);
        return AVAudioFormat::make(d);
    };
    EXPECT_FALSE(variant([](D& d) { d.formatID = 0x2E6D7033; }));  // compressed
    EXPECT_FALSE(variant([](D& d) { d.formatFlags |= D::flagIsBigEndian; }));
    EXPECT_FALSE(variant([](D& d) { d.bitsPerChannel = 24; }));
    // Two bytes would hold one Int16 sample, which contradicts two interleaved channels.
    EXPECT_FALSE(variant([](D& d) { d.bytesPerFrame = 2; }));
    EXPECT_FALSE(variant([](D& d) { d.framesPerPacket = 0; }));
    EXPECT_FALSE(variant([](D& d) { d.channelsPerFrame = 0; }));
    EXPECT_FALSE(variant([](D& d) { d.sampleRate = 0; }));
}

TEST(AVAudioFormat, DescribesItself) {
    // A whole rate is printed without decimals, a fractional one keeps them.
    EXPECT_EQ(AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, 48000, 2, false)->description(),
              "2 ch, 48000 Hz, Float32, deinterleaved");
    EXPECT_EQ(AVAudioFormat::make(AVAudioCommonFormat::pcmFormatInt16, 22050.5, 1, true)->description(),
              "1 ch, 22050.5 Hz, Int16, interleaved");
}

}  // namespace
}  // namespace platform::avfaudio
