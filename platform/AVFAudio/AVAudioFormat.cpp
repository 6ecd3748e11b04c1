/*
 * Translates between a PCM format, held as sample type, rate, channel count and interleaving, and
 * the raw AudioStreamDescription that states the same layout in flags and byte counts. The make
 * taking a description picks a sample type from flags and bit width, hands the rest to the other
 * make for range checks, then compares byte sizes with the result. In the other direction
 * streamDescription derives its sizes from bytesPerSample, so what it produces is accepted again
 * by make.
 */
#include "platform/AVFAudio/AVAudioFormat.hpp"

#include <charconv>
#include <cmath>

namespace platform::avfaudio {
namespace {

const char* sampleTypeName(AVAudioCommonFormat format) {
    switch (format) {
    case AVAudioCommonFormat::pcmFormatFloat32: return "Float32";
    case AVAudioCommonFormat::pcmFormatFloat64: return "Float64";
    case AVAudioCommonFormat::pcmFormatInt16: return "Int16";
    case AVAudioCommonFormat::pcmFormatInt32: return "Int32";
    }
    return "";
}

}  // namespace

std::optional<AVAudioFormat> AVAudioFormat::make(AVAudioCommonFormat commonFormat, double sampleRate,
                                                 AVAudioChannelCount channels, bool interleaved) {
    // The negated comparison also rejects NaN, for which sampleRate > 0 is false; infinity passes
    // it and is caught by isfinite.
    if (!(sampleRate > 0) || !std::isfinite(sampleRate) || channels == 0 || channels > maximumChannelCount) {
        return std::nullopt;
    }
    return AVAudioFormat(commonFormat, sampleRate, channels, interleaved);
}

std::optional<AVAudioFormat> AVAudioFormat::make(const AudioStreamDescription& d) {
    using D = AudioStreamDescription;
    if (d.formatID != D::linearPCM || (d.formatFlags & D::flagIsBigEndian) || d.framesPerPacket != 1 ||
        d.channelsPerFrame == 0) {
        return std::nullopt;
    }
    const bool isFloat = d.formatFlags & D::flagIsFloat;
    std::optional<AVAudioCommonFormat> commonFormat;
    if (isFloat && d.bitsPerChannel == 32) commonFormat = AVAudioCommonFormat::pcmFormatFloat32;
    if (isFloat && d.bitsPerChannel == 64) commonFormat = AVAudioCommonFormat::pcmFormatFloat64;
    if (!isFloat && (d.formatFlags & D::flagIsSignedInteger) && d.bitsPerChannel == 16)
        commonFormat = AVAudioCommonFormat::pcmFormatInt16;
    if (!isFloat && (d.formatFlags & D::flagIsSignedInteger) && d.bitsPerChannel == 32)
        commonFormat = AVAudioCommonFormat::pcmFormatInt32;
    if (!commonFormat) return std::nullopt;

    auto format = make(*commonFormat, d.sampleRate, d.channelsPerFrame, !(d.formatFlags & D::flagIsNonInterleaved));
    // Padding shows up as a size mismatch: interleaved stereo Float32 must give 2 * 4 = 8 bytes
    // per frame, non-interleaved stereo just 4, since there a frame covers one channel.
    if (!format || d.bytesPerFrame != format->bytesPerFrameInBuffer() || d.bytesPerPacket != d.bytesPerFrame) {
        return std::nullopt;
    }
    return format;
}

std::uint32_t AVAudioFormat::bytesPerSample() const {
    switch (commonFormat_) {
    case AVAudioCommonFormat::pcmFormatInt16: return 2;
    case AVAudioCommonFormat::pcmFormatFloat32:
    case AVAudioCommonFormat::pcmFormatInt32: return 4;
    case AVAudioCommonFormat::pcmFormatFloat64: return 8;
    }
    return 0;
}

AudioStreamDescription AVAudioFormat::streamDescription() const {
    using D = AudioStreamDescription;
    D d;
    d.sampleRate = sampleRate_;
    const bool isFloat = commonFormat_ == AVAudioCommonFormat::pcmFormatFloat32 ||
                         commonFormat_ == AVAudioCommonFormat::pcmFormatFloat64;
    // Interleaved Int16 gives 4 | 8 = 12; non-interleaved Float32 gives 1 | 8 | 32 = 41.
    d.formatFlags = (isFloat ? D::flagIsFloat : D::flagIsSignedInteger) | D::flagIsPacked |
                    (interleaved_ ? 0u : D::flagIsNonInterleaved);
    d.bytesPerFrame = bytesPerFrameInBuffer();
    d.bytesPerPacket = d.bytesPerFrame;
    d.framesPerPacket = 1;
    d.channelsPerFrame = channelCount_;
    d.bitsPerChannel = bytesPerSample() * 8;
    return d;
}

std::string AVAudioFormat::description() const {
    char rate[32];
    // to_chars writes the shortest text that reads back as the same double and adds no terminator,
    // so the string is built from the end pointer.
    const auto end = std::to_chars(rate, rate + sizeof rate, sampleRate_).ptr;
    return std::to_string(channelCount_) + " ch, " + std::string(rate, end) + " Hz, " + sampleTypeName(commonFormat_) +
           (interleaved_ ? ", interleaved" : ", deinterleaved");
}

}  // namespace platform::avfaudio
