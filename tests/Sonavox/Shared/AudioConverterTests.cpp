/*
 * Feeds float arrays, PCM buffers, captured sample buffers and files to an AudioConverter and
 * compares the samples that come back, or the typed error, with what is expected. The helpers at
 * the top build inputs in memory, and the fixture near the end gives the file tests a folder. Most
 * inputs are sine waves, because the right answer after a rate change is simply the same tone
 * generated at the new rate. Channel contents are chosen so that an average can be told from a sum
 * or from a single channel. Errors are matched by case and by full text through
 * expectConverterError.
 */
#include "Sonavox/Shared/AudioConverter.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "Sonavox/Shared/AudioConverterError.hpp"
#include "platform/AVFAudio/AVAudioError.hpp"
#include "platform/AVFAudio/AVAudioFile.hpp"
#include "platform/Log/MemoryLogSink.hpp"
#include "tests/support/AudioFixtures.hpp"

namespace sonavox {
namespace {

using platform::avfaudio::AudioStreamDescription;
using platform::avfaudio::AVAudioCommonFormat;
using platform::avfaudio::AVAudioError;
using platform::avfaudio::AVAudioFormat;
using platform::avfaudio::AVAudioPCMBuffer;
using platform::coremedia::CMFormatDescription;
using platform::coremedia::CMSampleBuffer;
using testsupport::AudioFileType;

// Planar float channels in one buffer.
std::shared_ptr<AVAudioPCMBuffer> floatBuffer(const std::vector<std::vector<float>>& channels, double rate) {
    // The final false asks for non-interleaved storage, so each channel has its own run of samples
    // for the memcpy below. The result of make is dereferenced without a check, so a test must
    // pass a valid rate and channel count.
    const auto format = *AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, rate,
                                             static_cast<std::uint32_t>(channels.size()), false);
    // The first channel sets the frame count for the whole buffer: channels must not be empty, and
    // no later channel may be shorter, or the copy would read past its end.
    const auto frames = static_cast<std::uint32_t>(channels[0].size());
    auto buffer = AVAudioPCMBuffer::make(format, frames);
    // Room and valid frames are separate: make reserves the room and this call marks the frames as
    // filled. Later tests set the length back to 0 to get an empty buffer with samples still in
    // its storage.
    buffer->setFrameLength(frames);
    for (std::uint32_t c = 0; c < channels.size(); ++c) {
        std::memcpy(buffer->floatChannelData(c)->samples, channels[c].data(), frames * sizeof(float));
    }
    return buffer;
}

// Two channels of 2 bytes give 4 bytes per frame, the figure behind the byte counts in the sample
// buffer tests.
AudioStreamDescription int16InterleavedStereo(double rate) {
    return AVAudioFormat::make(AVAudioCommonFormat::pcmFormatInt16, rate, 2, true)->streamDescription();
}

// The frame count is passed on without being compared with the data, so a test can claim more than
// it carries: {1, 2, 3, 4} is 8 bytes, which is two stereo frames whatever frames says.
CMSampleBuffer int16SampleBuffer(const std::vector<std::int16_t>& interleaved, double rate, std::int64_t frames) {
    std::vector<std::byte> data(interleaved.size() * 2);
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!data.empty()) std::memcpy(data.data(), interleaved.data(), data.size());
    return CMSampleBuffer(CMFormatDescription{int16InterleavedStereo(rate)}, frames, {std::move(data)});
}

// Catches AudioConverterError alone. An exception of another type leaves this function and fails
// the test in GoogleTest, so a wrong error type cannot pass unnoticed.
void expectConverterError(const std::function<void()>& body, AudioConverterError::Case expected,
                          const std::string& description) {
    try {
        body();
        ADD_FAILURE() << "no error";
    } catch (const AudioConverterError& error) {
        EXPECT_EQ(error.errorCase(), expected);
        EXPECT_EQ(std::string(error.what()), description);
    }
}

TEST(AudioConverterError, DescribesEveryCase) {
    EXPECT_STREQ(AudioConverterError::conversionFailed("boom").what(), "Audio conversion failed: boom");
    // Without a detail the message falls back on "Unknown error" instead of ending after the
    // colon.
    EXPECT_STREQ(AudioConverterError::conversionFailed(std::nullopt).what(), "Audio conversion failed: Unknown error");
    EXPECT_STREQ(AudioConverterError::sampleBufferCopyFailed(-50).what(),
                 "Failed to copy samples from CMSampleBuffer (status: -50)");
    EXPECT_STREQ(AudioConverterError::failedToCreateConverter().what(), "Failed to create audio converter");
    EXPECT_STREQ(AudioConverterError::failedToCreateBuffer().what(), "Failed to create conversion buffer");
    EXPECT_STREQ(AudioConverterError::sampleBufferFormatMissing().what(),
                 "Sample buffer is missing a valid audio format description.");
    EXPECT_STREQ(AudioConverterError::failedToCreateSourceFormat().what(),
                 "Failed to create a source audio format description for CMSampleBuffer.");
}

TEST(AudioConverter, BuildsItsTargetFormat) {
    const AudioConverter converter;
    EXPECT_EQ(converter.targetFormat(), *AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, 16000, 1, false));
    EXPECT_FALSE(converter.debug());
    // No format given means the default one: 16 kHz, mono, non-interleaved float.
    EXPECT_EQ(AudioConverter(std::nullopt).targetFormat(), converter.targetFormat());
    const auto stereo = *AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, 44100, 2, true);
    // A format that is given is kept whole, including its two channels and its interleaving.
    EXPECT_EQ(AudioConverter(stereo).targetFormat(), stereo);
    // A rate of 0 is refused at construction with a standard exception, not with an
    // AudioConverterError from a later conversion.
    EXPECT_THROW(AudioConverter(0.0), std::invalid_argument);
}

TEST(AudioConverter, ResamplesArrays) {
    const AudioConverter converter;
    EXPECT_TRUE(converter.resample({}, 48000).empty());
    const std::vector<float> same{0.1f, -0.2f, 0.3f};
    // Exact equality, not closeness: at the target rate already, the samples must come back
    // without passing through a filter.
    EXPECT_EQ(converter.resample(same, 16000), same);

    const auto tone = testsupport::sineWave(440, 48000, 48000);
    const auto output = converter.resample(tone, 48000);
    // 48000 samples at a third of the rate make 16000.
    ASSERT_EQ(output.size(), 16000u);
    const auto expected = testsupport::sineWave(440, 16000, 16000);
    // The first and last 100 samples are left unchecked, since a resampling filter lacks
    // neighbours on one side near the ends.
    for (std::size_t i = 100; i < 15900; ++i) ASSERT_NEAR(output[i], expected[i], 2e-3f) << i;

    // Doubling the rate of 8001 samples must give exactly 16002. The odd length would show a tail
    // lost to block-wise work.
    const auto up = converter.resample(testsupport::sineWave(440, 8000, 8001), 8000);
    EXPECT_EQ(up.size(), 16002u);

    // The rate belongs to the input here, so 0 is reported as a source format that cannot be
    // created.
    expectConverterError([&] { converter.resample(same, 0); }, AudioConverterError::Case::failedToCreateSourceFormat,
                         "Failed to create a source audio format description for CMSampleBuffer.");
}

TEST(AudioConverter, CopiesBuffersAlreadyInTheTargetFormat) {
    const AudioConverter converter;
    const std::vector<float> samples{0.5f, -0.5f, 0.25f};
    EXPECT_EQ(converter.resampleBuffer(*floatBuffer({samples}, 16000)), samples);
    // The three samples stay in storage while the length says 0, so the result must follow the
    // length and not the capacity.
    auto empty = floatBuffer({samples}, 16000);
    empty->setFrameLength(0);
    EXPECT_TRUE(converter.resampleBuffer(*empty).empty());
    // The same holds when the format differs from the target: no frames means an empty result, not
    // an error.
    auto emptyStereo = floatBuffer({samples, samples}, 48000);
    emptyStereo->setFrameLength(0);
    EXPECT_TRUE(converter.resampleBuffer(*emptyStereo).empty());
}

TEST(AudioConverter, AveragesTwoChannelsAndConvertsTheirRate) {
    const AudioConverter converter;
    const auto left = testsupport::sineWave(440, 48000, 4800, 0.8f);
    // A silent right channel halves the tone, 0.8 to 0.4. A sum, or the left channel alone, would
    // stay at 0.8 and miss the expected wave.
    const std::vector<float> right(4800, 0.0f);
    const auto output = converter.resampleBuffer(*floatBuffer({left, right}, 48000));
    ASSERT_EQ(output.size(), 1600u);
    const auto expected = testsupport::sineWave(440, 16000, 1600, 0.4f);
    for (std::size_t i = 100; i < 1500; ++i) ASSERT_NEAR(output[i], expected[i], 2e-3f) << i;
}

TEST(AudioConverter, ThreeOrMoreChannelsAreAveragedAndInterpolatedLinearly) {
    const float offsets[] = {-1.5f, -1.0f, -0.5f, 0.5f, 1.0f, 1.5f};  // sum to 0: the average is the ramp
    // Channel c holds i + offsets[c] at frame i. At frame 2 the six values 0.5, 1, 1.5, 2.5, 3 and
    // 3.5 add up to 12, and 12 / 6 = 2. Leaving out a channel would shift the result, so a
    // miscounted average shows.
    auto sixChannels = [&](std::size_t frames) {
        std::vector<std::vector<float>> channels(6, std::vector<float>(frames));
        for (std::size_t c = 0; c < 6; ++c) {
            for (std::size_t i = 0; i < frames; ++i) channels[c][i] = static_cast<float>(i) + offsets[c];
        }
        return channels;
    };

    const auto down = AudioConverter(16000).resampleBuffer(*floatBuffer(sixChannels(10), 48000));
    ASSERT_EQ(down.size(), 3u);  // floor(10 / 3)
    // Each output step covers three input frames, so the outputs sit on ramp positions 0, 3 and 6
    // and need no blending.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(down[i], 3.0f * i, 1e-5f);

    // Upsampling: the last input sample is used as it is once the index reaches it.
    const auto up = AudioConverter(48000).resampleBuffer(*floatBuffer(sixChannels(3), 16000));
    // Output i lies at input position i / 3. Output 4 is at 1.33, a third of the way from 1 to 2.
    // Outputs 6 to 8 lie at 2, 2.33 and 2.67, where no right neighbour exists, hence the three 2s
    // at the end.
    const float expected[] = {0, 1 / 3.0f, 2 / 3.0f, 1, 4 / 3.0f, 5 / 3.0f, 2, 2, 2};
    ASSERT_EQ(up.size(), 9u);
    for (std::size_t i = 0; i < 9; ++i) EXPECT_NEAR(up[i], expected[i], 1e-5f) << i;

    // With equal rates the six channels still have to be averaged into one, so this input cannot
    // be returned as a plain copy.
    const auto same = AudioConverter(16000).resampleBuffer(*floatBuffer(sixChannels(5), 16000));
    ASSERT_EQ(same.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(same[i], static_cast<float>(i), 1e-5f);

    // Without float samples there is nothing to average.
    const auto int16 = *AVAudioFormat::make(AVAudioCommonFormat::pcmFormatInt16, 16000, 4, false);
    auto integers = AVAudioPCMBuffer::make(int16, 4);
    // The frames are marked as present so that the buffer does not count as empty, which would
    // give an empty result in the tests above instead of an error.
    integers->setFrameLength(4);
    expectConverterError([&] { AudioConverter().resampleBuffer(*integers); },
                         AudioConverterError::Case::failedToCreateBuffer, "Failed to create conversion buffer");
}

TEST(AudioConverter, LogsConversionsWhenDebugging) {
    auto sink = std::make_shared<platform::log::MemoryLogSink>();
    // The sink is shared by the whole process. setSink hands back the one it replaces, and it is
    // put back before the checks so that later tests log where they did before.
    const auto previous = platform::log::setSink(sink);
    AudioConverter(16000, true).resample(std::vector<float>(48000, 0.0f), 48000);
    // Six channels take the averaging path, which writes the "Manual resampling" message in place
    // of the "Audio conversion" one.
    std::vector<std::vector<float>> six(6, std::vector<float>(30, 0.0f));
    AudioConverter(16000, true).resampleBuffer(*floatBuffer(six, 48000));
    // With debugging off this conversion must stay silent. The checks below compare complete
    // lists, so a second message would fail them.
    AudioConverter(16000, false).resample(std::vector<float>(480, 0.0f), 48000);
    platform::log::setSink(previous);

    EXPECT_EQ(sink->messagesContaining("Audio conversion"),
              (std::vector<std::string>{"Audio conversion: 48000 samples → 16000 samples, ratio: 0.3333333333333333"}));
    EXPECT_EQ(sink->messagesContaining("Manual resampling"),
              (std::vector<std::string>{"Manual resampling: 6 channels → mono, 48000.0Hz → 16000.0Hz"}));
}

TEST(AudioConverter, ConvertsCapturedSampleBuffers) {
    const AudioConverter converter;
    std::vector<std::int16_t> interleaved;
    const auto tone = testsupport::sineWave(440, 48000, 4800, 0.5f);
    // The cast cuts toward zero, an error of less than one step of 1 / 32767, or about 3e-5, far
    // below the 2e-3 allowed further down. The zero after each value is the silent right channel.
    for (const float v : tone) {
        interleaved.push_back(static_cast<std::int16_t>(v * 32767));
        interleaved.push_back(0);
    }
    const auto sampleBuffer = int16SampleBuffer(interleaved, 48000, 4800);

    const auto pcm = converter.extractAVAudioPCMBuffer(sampleBuffer);
    // Extraction keeps the captured format: rate, channels, sample type and interleaving are those
    // of the source, and the bytes are compared unchanged. Conversion happens only in
    // resampleSampleBuffer.
    EXPECT_EQ(pcm->format(), *AVAudioFormat::make(AVAudioCommonFormat::pcmFormatInt16, 48000, 2, true));
    EXPECT_EQ(pcm->frameLength(), 4800u);
    EXPECT_EQ(std::memcmp(pcm->audioBuffer(0).data(), interleaved.data(), interleaved.size() * 2), 0);

    const auto samples = converter.resampleSampleBuffer(sampleBuffer);
    ASSERT_EQ(samples.size(), 1600u);
    // The tone of 0.5 averaged with silence gives 0.25.
    const auto expected = testsupport::sineWave(440, 16000, 1600, 0.25f);
    for (std::size_t i = 100; i < 1500; ++i) ASSERT_NEAR(samples[i], expected[i], 2e-3f) << i;

    // No frames and no bytes agree with each other, so this is a valid empty capture and not a
    // failed copy.
    const auto none = int16SampleBuffer({}, 48000, 0);
    EXPECT_EQ(converter.extractAVAudioPCMBuffer(none)->frameLength(), 0u);
    EXPECT_TRUE(converter.resampleSampleBuffer(none).empty());
}

TEST(AudioConverter, RejectsMalformedSampleBuffers) {
    const AudioConverter converter;
    expectConverterError([&] { converter.resampleSampleBuffer(CMSampleBuffer(std::nullopt, 1, {})); },
                         AudioConverterError::Case::sampleBufferFormatMissing,
                         "Sample buffer is missing a valid audio format description.");
    // A description with nothing in it is reported just like an absent one.
    expectConverterError([&] { converter.resampleSampleBuffer(CMSampleBuffer(CMFormatDescription{}, 1, {})); },
                         AudioConverterError::Case::sampleBufferFormatMissing,
                         "Sample buffer is missing a valid audio format description.");
    // Starts from a valid PCM description and changes the format ID alone, so that nothing else
    // can be the reason for the refusal.
    auto compressed = int16InterleavedStereo(48000);
    compressed.formatID = 0x61616320;  // 'aac '
    expectConverterError(
        [&] { converter.extractAVAudioPCMBuffer(CMSampleBuffer(CMFormatDescription{compressed}, 1, {})); },
        AudioConverterError::Case::failedToCreateSourceFormat,
        "Failed to create a source audio format description for CMSampleBuffer.");
    // Claims 100 frames but carries only 2.
    expectConverterError([&] { converter.resampleSampleBuffer(int16SampleBuffer({1, 2, 3, 4}, 48000, 100)); },
                         AudioConverterError::Case::sampleBufferCopyFailed,
                         "Failed to copy samples from CMSampleBuffer (status: -12743)");
    // 2^40 frames do not fit a 32-bit frame count. Cut to 32 bits the number would become 0 and
    // look like an empty buffer, so the size has to be rejected before it is narrowed.
    expectConverterError([&] { converter.resampleSampleBuffer(int16SampleBuffer({1, 2}, 48000, 1LL << 40)); },
                         AudioConverterError::Case::failedToCreateBuffer, "Failed to create conversion buffer");
}

class AudioConverterFileTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so two tests can both write whole.flac
    // without seeing each other's file.
    testsupport::TemporaryDirectory folder_;
    const AudioConverter converter_;
};

TEST_F(AudioConverterFileTest, DecodesFilesOfEveryKindToTheTargetRate) {
    const auto tone = testsupport::sineWave(440, 48000, 96000, 0.5f);
    // Both channels carry the same tone, so averaging them leaves the amplitude at 0.5.
    const auto stereo = testsupport::interleave({tone, tone});
    const auto expected = testsupport::sineWave(440, 16000, 32000, 0.5f);
    // The tolerance goes with the codec: 16-bit WAV and FLAC lose only rounding, while Vorbis is
    // lossy and gets 0.05.
    for (const auto& [name, type, tolerance] : std::vector<std::tuple<std::string, AudioFileType, float>>{
             {"a.wav", AudioFileType::wav16, 2e-3f},
             {"a.flac", AudioFileType::flac16, 2e-3f},
             {"a.ogg", AudioFileType::oggVorbis, 0.05f}}) {
        SCOPED_TRACE(name);
        testsupport::writeAudioFile(folder_ / name, stereo, 2, 48000, type);
        const auto samples = converter_.resampleAudioFile(folder_ / name);
        ASSERT_EQ(samples.size(), 32000u);
        for (std::size_t i = 200; i < 31800; ++i) ASSERT_NEAR(samples[i], expected[i], tolerance) << i;
    }

    // Float samples, one channel and the target rate leave nothing to convert, so equality is
    // exact. With 20000 frames the file is longer than one 16000-frame block, which also checks
    // that blocks join without a gap or a repeat.
    const auto exact = testsupport::sineWave(100, 16000, 20000, 0.3f);
    testsupport::writeAudioFile(folder_ / "exact.wav", exact, 1, 16000, AudioFileType::wavFloat);
    EXPECT_EQ(converter_.resampleAudioFile(folder_ / "exact.wav"), exact);

    testsupport::writeAudioFile(folder_ / "empty.wav", std::vector<float>{}, 1, 44100, AudioFileType::wav16);
    EXPECT_TRUE(converter_.resampleAudioFile(folder_ / "empty.wav").empty());
}

TEST_F(AudioConverterFileTest, KeepsWhatWasReadWhenALaterBlockFails) {
    const auto tone = testsupport::sineWave(440, 16000, 64000, 0.5f);
    testsupport::writeAudioFile(folder_ / "whole.flac", tone, 1, 16000, AudioFileType::flac16);
    auto bytes = testsupport::readBytes(folder_ / "whole.flac");
    // Cutting the file in half leaves the header and the early audio readable and makes decoding
    // fail somewhere later.
    bytes.resize(bytes.size() / 2);
    testsupport::writeBytes(folder_ / "half.flac", bytes);

    const auto samples = converter_.resampleAudioFile(folder_ / "half.flac");
    EXPECT_GE(samples.size(), 16000u);  // at least the first 16000-frame block
    EXPECT_LT(samples.size(), 64000u);
    // The rate does not change, so each sample is compared with the original tone from the first
    // one on. The 1e-4 leaves room for 16-bit rounding of about 3e-5.
    for (std::size_t i = 0; i < samples.size(); ++i) ASSERT_NEAR(samples[i], tone[i], 1e-4f) << i;
}

TEST_F(AudioConverterFileTest, PassesOnTheErrorWhenTheFileCannotBeOpenedOrItsFirstBlockRead) {
    // An error from opening the file comes through as it is, not wrapped in an
    // AudioConverterError.
    EXPECT_THROW(converter_.resampleAudioFile(folder_ / "missing.wav"), AVAudioError);

    // A FLAC file cut just after its header: it opens, but no audio can be decoded.
    testsupport::writeAudioFile(folder_ / "whole.flac", testsupport::sineWave(440, 16000, 16000), 1, 16000,
                                AudioFileType::flac16);
    const auto bytes = testsupport::readBytes(folder_ / "whole.flac");
    // Lengthens the cut file byte by byte until it opens, because the header's size is not known
    // here. The search starts at 4, the length of the marker that begins a FLAC stream.
    for (std::size_t size = 4; size < bytes.size(); ++size) {
        testsupport::writeBytes(folder_ / "cut.flac", std::span(bytes).first(size));
        try {
            // Opening is tried on its own first, so that a failure to open only moves the search
            // on and is not mistaken for the read failure the test is after.
            platform::avfaudio::AVAudioFile probe(folder_ / "cut.flac");
        } catch (const AVAudioError&) {
            continue;
        }
        try {
            converter_.resampleAudioFile(folder_ / "cut.flac");
            FAIL() << "no error at " << size << " bytes";
        } catch (const AVAudioError& error) {
            EXPECT_EQ(error.code(), AVAudioError::Code::readFailed) << error.what();
        }
        // The first size that opens has the least data after the header, so one check is enough.
        return;
    }
    // Reached when no cut file opened. Without this the test would pass having checked nothing.
    FAIL() << "no truncated file opened";
}

}  // namespace
}  // namespace sonavox
