/*
 * Writes small audio files, reads them back through AVAudioFile and checks format, length, samples
 * and errors. A read fills the caller's buffer from the current frame position and moves that
 * position on; the buffer's frame length tells how much arrived, and zero means the end. Failures
 * are thrown as AVAudioError, both when opening and when reading.
 */
#include "platform/AVFAudio/AVAudioFile.hpp"

#include <gtest/gtest.h>

#include "platform/AVFAudio/AVAudioError.hpp"
#include "tests/support/AudioFixtures.hpp"

namespace platform::avfaudio {
namespace {

using testsupport::AudioFileType;

class AVAudioFileTest : public ::testing::Test {
protected:
    testsupport::TemporaryDirectory folder_;
};

TEST_F(AVAudioFileTest, ReadsWavFlacAndOggAsDeinterleavedFloat) {
    const auto left = testsupport::sineWave(300, 22050, 5000, 0.5f);
    const auto right = testsupport::sineWave(500, 22050, 5000, 0.25f);
    const auto interleaved = testsupport::interleave({left, right});
    // The tolerance follows the encoding: float samples come back exactly, 16-bit ones within a
    // few steps of 1/32768, about 0.00003, and lossy Vorbis only roughly.
    for (const auto& [name, type, tolerance] : std::vector<std::tuple<std::string, AudioFileType, float>>{
             {"a.wav", AudioFileType::wavFloat, 0.0f},
             {"a16.wav", AudioFileType::wav16, 1e-4f},
             {"a.flac", AudioFileType::flac16, 1e-4f},
             {"a.ogg", AudioFileType::oggVorbis, 0.05f}}) {
        SCOPED_TRACE(name);
        testsupport::writeAudioFile(folder_ / name, interleaved, 2, 22050, type);
        AVAudioFile file(folder_ / name);
        EXPECT_EQ(file.processingFormat(), *AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, 22050, 2, false));
        EXPECT_EQ(file.length(), 5000);

        auto buffer = AVAudioPCMBuffer::make(file.processingFormat(), 4096);
        file.read(*buffer);
        EXPECT_EQ(buffer->frameLength(), 4096u);
        EXPECT_EQ(file.framePosition(), 4096);
        // Compared before the next read, which overwrites the buffer.
        for (std::size_t i = 1000; i < 1010; ++i) {
            EXPECT_NEAR((*buffer->floatChannelData(0))[i], left[i], tolerance);
            EXPECT_NEAR((*buffer->floatChannelData(1))[i], right[i], tolerance);
        }
        // The request exceeds both the buffer's 4096 frames and the rest of the file, so 5000 -
        // 4096 = 904 frames arrive. Reading once more at the end gives zero frames and does not
        // throw.
        file.read(*buffer, 10000);
        EXPECT_EQ(buffer->frameLength(), 904u);
        file.read(*buffer);
        EXPECT_EQ(buffer->frameLength(), 0u);
    }
}

TEST_F(AVAudioFileTest, RefusesBuffersOfAnotherFormat) {
    testsupport::writeAudioFile(folder_ / "a.wav", std::vector<float>(100), 1, 16000, AudioFileType::wav16);
    AVAudioFile file(folder_ / "a.wav");
    // Same rate and sample type as the file, but two channels for a mono file.
    auto buffer = AVAudioPCMBuffer::make(*AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, 16000, 2, false), 10);
    try {
        file.read(*buffer);
        FAIL();
    } catch (const AVAudioError& error) {
        EXPECT_EQ(error.code(), AVAudioError::Code::formatMismatch);
    }
}

TEST_F(AVAudioFileTest, ReadingATruncatedCompressedFileFailsWhereTheDataEnds) {
    const auto samples = testsupport::sineWave(440, 16000, 48000);
    testsupport::writeAudioFile(folder_ / "whole.flac", samples, 1, 16000, AudioFileType::flac16);
    auto bytes = testsupport::readBytes(folder_ / "whole.flac");
    bytes.resize(bytes.size() / 2);
    testsupport::writeBytes(folder_ / "half.flac", bytes);

    AVAudioFile file(folder_ / "half.flac");
    // The length comes from the header, which survives the cut, so the loss shows only while
    // reading.
    EXPECT_EQ(file.length(), 48000);
    auto buffer = AVAudioPCMBuffer::make(file.processingFormat(), 8000);
    AVAudioFramePosition read = 0;
    try {
        for (;;) {
            file.read(*buffer);
            // A truncated file must not look like a normal end. Without this stop, a read of zero
            // frames would also keep the loop running forever.
            ASSERT_GT(buffer->frameLength(), 0u);
            read += buffer->frameLength();
        }
    } catch (const AVAudioError& error) {
        EXPECT_EQ(error.code(), AVAudioError::Code::readFailed);
        EXPECT_NE(std::string(error.what()).find("half.flac"), std::string::npos) << error.what();
    }
    // More than one buffer was read, so the sound data before the cut is still delivered.
    EXPECT_GT(read, 8000);
    EXPECT_LT(read, 48000);
}

TEST_F(AVAudioFileTest, OpeningFailsWithAClearErrorForWhatIsNotAudio) {
    testsupport::writeBytes(folder_ / "empty.wav", std::vector<std::uint8_t>{});
    const std::string text = "this is not audio at all, just some words in a file";
    testsupport::writeBytes(folder_ / "text.wav", std::vector<std::uint8_t>(text.begin(), text.end()));
    // A missing file, a directory, a file without bytes and one with plain text all have to give
    // the same error code.
    for (const auto& path : {folder_ / "missing.wav", folder_.path(), folder_ / "empty.wav", folder_ / "text.wav"}) {
        try {
            AVAudioFile file(path);
            FAIL() << path;
        } catch (const AVAudioError& error) {
            EXPECT_EQ(error.code(), AVAudioError::Code::cannotOpenFile);
            // rfind with position 0 tests for a prefix; the reason after the colon is left open.
            EXPECT_EQ(std::string(error.what()).rfind("Cannot open audio file \"" + path.string() + "\": ", 0), 0u)
                << error.what();
        }
    }
}

}  // namespace
}  // namespace platform::avfaudio
