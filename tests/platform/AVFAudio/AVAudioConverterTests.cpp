/*
 * Checks that AVAudioConverter resamples, mixes channels and converts sample types, and that it
 * reports its end, its lack of input and its errors through the returned status. The converter
 * pulls input: convert() fills one output buffer and calls the given block whenever it needs more,
 * and the block answers with a buffer and a status. Leftover input and the end of the stream are
 * remembered between calls, so one converter serves one stream from start to end.
 */
#include "platform/AVFAudio/AVAudioConverter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "tests/support/AudioFixtures.hpp"

namespace platform::avfaudio {
namespace {

// Deinterleaved Float32. The result of make() is dereferenced unchecked, so pass only a rate and
// channel count that it accepts.
AVAudioFormat floatFormat(double rate, AVAudioChannelCount channels = 1) {
    return *AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, rate, channels, false);
}

std::shared_ptr<AVAudioPCMBuffer> monoBuffer(const std::vector<float>& samples, double rate) {
    auto buffer = AVAudioPCMBuffer::make(floatFormat(rate), static_cast<AVAudioFrameCount>(samples.size()));
    // The capacity alone does not say how many frames are valid; the converter reads as many as
    // the frame length states.
    buffer->setFrameLength(static_cast<AVAudioFrameCount>(samples.size()));
    std::memcpy(buffer->floatChannelData(0)->samples, samples.data(), samples.size() * sizeof(float));
    return buffer;
}

// Feeds `input` in blocks of `block` frames and collects everything, with output buffers of `capacity`.
std::vector<float> convertAll(AVAudioConverter& converter, const std::vector<float>& input, std::size_t block,
                              AVAudioFrameCount capacity) {
    // Lives outside the block and is captured by reference, because one convert() call may ask for
    // several blocks and the next call has to go on where the last stopped.
    std::size_t offset = 0;
    const AVAudioConverterInputBlock feed = [&](AVAudioPacketCount, AVAudioConverterInputStatus& status)
        -> std::shared_ptr<const AVAudioPCMBuffer> {
        if (offset == input.size()) {
            status = AVAudioConverterInputStatus::endOfStream;
            return nullptr;
        }
        const std::size_t n = std::min(block, input.size() - offset);
        // The braces build a vector from the iterator pair, a copy of n samples, so the last block
        // may be shorter than `block`.
        auto buffer = monoBuffer({input.begin() + offset, input.begin() + offset + n}, converter.inputFormat().sampleRate());
        offset += n;
        status = AVAudioConverterInputStatus::haveData;
        return buffer;
    };
    std::vector<float> output;
    for (;;) {
        auto out = AVAudioPCMBuffer::make(converter.outputFormat(), capacity);
        std::optional<AVAudioError> error;
        const auto status = converter.convert(*out, error, feed);
        EXPECT_NE(status, AVAudioConverterOutputStatus::error);
        const auto channel = *out->floatChannelData(0);
        // Collected before the status is looked at, so frames that arrive together with a final
        // status are kept.
        output.insert(output.end(), channel.samples, channel.samples + out->frameLength());
        if (status == AVAudioConverterOutputStatus::endOfStream) return output;
        // An error or a dry input also ends the loop, which would otherwise never finish.
        if (status != AVAudioConverterOutputStatus::haveData) return output;
    }
}

TEST(AVAudioConverter, ResamplesToTheExactLengthWhateverTheBlockSizes) {
    const auto input = testsupport::sineWave(440, 48000, 48000 + 7);
    std::vector<float> reference;
    // Pairs of input block and output capacity: everything at once, ordinary sizes, output in tiny
    // pieces that leaves much input waiting, and input frame by frame. The first run becomes the
    // reference for the others, so filter state lost at a block boundary would show as a
    // difference.
    for (const auto& [block, capacity] : std::vector<std::pair<std::size_t, AVAudioFrameCount>>{
             {48007, 16003}, {1000, 4096}, {16384, 17}, {1, 5000}}) {
        const auto converter = AVAudioConverter::make(floatFormat(48000), floatFormat(16000));
        const auto output = convertAll(*converter, input, block, capacity);
        EXPECT_EQ(output.size(), 16002u) << block << "/" << capacity;  // round(48007 / 3)
        if (reference.empty()) reference = output;
        // Has to stop the test on failure, as the loop below indexes both vectors by the size of
        // one.
        ASSERT_EQ(output.size(), reference.size());
        for (std::size_t i = 0; i < output.size(); ++i) ASSERT_NEAR(output[i], reference[i], 1e-5f) << i;
    }
    // A 440 Hz tone stays a 440 Hz tone of the same amplitude (away from the edges).
    const auto expected = testsupport::sineWave(440, 16000, reference.size());
    // Leaves out 200 frames at either end, where the resampler lacks neighbouring samples. Adding
    // to i instead of subtracting from the unsigned size avoids wrapping on a short result.
    for (std::size_t i = 200; i + 200 < reference.size(); ++i) ASSERT_NEAR(reference[i], expected[i], 2e-3f) << i;
}

TEST(AVAudioConverter, MixesChannelsAndReadsIntegerSamples) {
    // Two interleaved 16-bit channels at the same rate: averaged into one float channel.
    const auto int16Stereo = *AVAudioFormat::make(AVAudioCommonFormat::pcmFormatInt16, 8000, 2, true);
    auto input = AVAudioPCMBuffer::make(int16Stereo, 3);
    input->setFrameLength(3);
    const std::int16_t samples[] = {16384, 0, -32768, -32768, 100, 300};
    // Interleaved samples share one buffer, here 3 frames * 2 channels * 2 bytes = 12 bytes.
    std::memcpy(input->mutableAudioBufferList()[0].data(), samples, sizeof samples);

    const auto converter = AVAudioConverter::make(int16Stereo, floatFormat(8000));
    auto output = AVAudioPCMBuffer::make(floatFormat(8000), 10);
    bool given = false;
    std::optional<AVAudioError> error;
    const auto status = converter->convert(*output, error, [&](AVAudioPacketCount, AVAudioConverterInputStatus& s)
                                                             -> std::shared_ptr<const AVAudioPCMBuffer> {
        // The status is set before the exchange flips `given`: the first request gets the data,
        // the next the end of the stream.
        s = given ? AVAudioConverterInputStatus::endOfStream : AVAudioConverterInputStatus::haveData;
        return std::exchange(given, true) ? nullptr : input;
    });
    EXPECT_EQ(status, AVAudioConverterOutputStatus::haveData);
    ASSERT_EQ(output->frameLength(), 3u);
    const auto channel = *output->floatChannelData(0);
    // (16384 + 0) / 2 = 8192, and 8192 / 32768 = 0.25; the full negative scale in both channels
    // gives exactly -1.
    EXPECT_FLOAT_EQ(channel[0], 0.25f);
    EXPECT_FLOAT_EQ(channel[1], -1.0f);
    EXPECT_FLOAT_EQ(channel[2], 200.0f / 32768.0f);
    // The call that met the end still returned haveData for its 3 frames; the end is reported by
    // the next one, which needs no input block any more.
    EXPECT_EQ(converter->convert(*output, error, nullptr), AVAudioConverterOutputStatus::endOfStream);
    EXPECT_EQ(output->frameLength(), 0u);

    // One channel is copied into two.
    const auto upmix = AVAudioConverter::make(floatFormat(8000), floatFormat(8000, 2));
    const auto mono = monoBuffer({0.5f, -0.25f}, 8000);
    auto stereo = AVAudioPCMBuffer::make(floatFormat(8000, 2), 2);
    // Both blocks share this flag, so it has to be reset before the second converter asks for
    // input.
    given = false;
    upmix->convert(*stereo, error, [&](AVAudioPacketCount, AVAudioConverterInputStatus& s) -> std::shared_ptr<const AVAudioPCMBuffer> {
        s = given ? AVAudioConverterInputStatus::endOfStream : AVAudioConverterInputStatus::haveData;
        return std::exchange(given, true) ? nullptr : mono;
    });
    EXPECT_EQ((*stereo->floatChannelData(1))[1], -0.25f);
}

TEST(AVAudioConverter, ReportsInputRanDryFormatMismatchesAndUnsupportedMappings) {
    const auto converter = AVAudioConverter::make(floatFormat(16000), floatFormat(16000));
    auto output = AVAudioPCMBuffer::make(floatFormat(16000), 10);
    std::optional<AVAudioError> error;
    EXPECT_EQ(converter->convert(*output, error, [](AVAudioPacketCount, AVAudioConverterInputStatus& s)
                                                     -> std::shared_ptr<const AVAudioPCMBuffer> {
        // Means "nothing yet" as opposed to endOfStream, so the converter reports a dry input and
        // not the end.
        s = AVAudioConverterInputStatus::noDataNow;
        return nullptr;
    }), AVAudioConverterOutputStatus::inputRanDry);

    // The converter expects 16000 Hz input. The block claims haveData, so the mismatch can only be
    // found by looking at the buffer's format.
    const auto wrong = monoBuffer({1, 2}, 44100);
    EXPECT_EQ(converter->convert(*output, error, [&](AVAudioPacketCount, AVAudioConverterInputStatus& s)
                                                     -> std::shared_ptr<const AVAudioPCMBuffer> {
        s = AVAudioConverterInputStatus::haveData;
        return wrong;
    }), AVAudioConverterOutputStatus::error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), AVAudioError::Code::formatMismatch);

    auto otherOutput = AVAudioPCMBuffer::make(floatFormat(8000), 10);
    // The output buffer is at 8000 Hz, not the converter's 16000; this fails without any input
    // block being given.
    EXPECT_EQ(converter->convert(*otherOutput, error, nullptr), AVAudioConverterOutputStatus::error);

    // Three channels into two has no mapping, unlike two into one or one into two above. Int16
    // output is refused even at the same rate and channel count.
    EXPECT_FALSE(AVAudioConverter::make(floatFormat(16000, 3), floatFormat(16000, 2)));
    EXPECT_FALSE(AVAudioConverter::make(floatFormat(16000),
                                        *AVAudioFormat::make(AVAudioCommonFormat::pcmFormatInt16, 16000, 1, false)));
}

}  // namespace
}  // namespace platform::avfaudio
