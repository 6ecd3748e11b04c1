/*
 * Converts audio files into raw float files on disk through AudioSourceFactory and checks the
 * samples, the log messages and what is left in the temporary folder. The fixture redirects TMPDIR
 * and the log sink before each test and restores them afterwards, since both belong to the whole
 * process. Successful conversions are compared with the in-memory converter or an array source and
 * then cleaned up. Failed ones must raise a processing error and leave the folder empty.
 */
#include "Sonavox/Shared/AudioSourceFactory.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <regex>

#include "Sonavox/Shared/ArrayAudioSampleSource.hpp"
#include "Sonavox/Shared/AudioConverter.hpp"
#include "Sonavox/Shared/AudioSourceError.hpp"
#include "platform/Log/MemoryLogSink.hpp"
#include "tests/support/AudioFixtures.hpp"

namespace sonavox {
namespace {

using testsupport::AudioFileType;

// Points the system's temporary folder at a fresh folder, so that the test sees every file the factory leaves.
class AudioSourceFactoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // getenv returns a pointer into the environment that the setenv below may invalidate, so
        // the value is copied into a string first.
        const char* previous = std::getenv("TMPDIR");
        if (previous) previousTmpdir_ = previous;
        // The temporary directories are members and exist before SetUp runs, so they themselves
        // were created under the old setting.
        setenv("TMPDIR", temporary_.path().c_str(), 1);
        previousSink_ = platform::log::setSink(sink_);
        AppLogger::setMirrorsToConsole(false);
    }
    void TearDown() override {
        AppLogger::setMirrorsToConsole(true);
        platform::log::setSink(previousSink_);
        // An unset variable and an empty one are different states. The optional keeps them apart,
        // so an unset TMPDIR is removed again and not left as an empty string.
        if (previousTmpdir_) {
            setenv("TMPDIR", previousTmpdir_->c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
    }

    std::vector<std::filesystem::path> temporaryFiles() const {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(temporary_.path())) files.push_back(entry.path());
        return files;
    }

    // The vector is sized from sampleCount first, because copySamples fills no more than the
    // destination holds.
    std::vector<float> allSamples(const AudioSampleSource& source) {
        std::vector<float> samples(static_cast<std::size_t>(source.sampleCount()));
        source.copySamples(samples, 0, source.sampleCount());
        return samples;
    }

    // The pattern must match the entire message, not a part of it. What the exception reports
    // through what() has to be the same message behind the "Processing failed: " prefix.
    void expectFailure(const std::filesystem::path& url, const std::string& messagePattern, int targetRate = 16000) {
        try {
            factory_.makeDiskBackedSource(url, targetRate);
            ADD_FAILURE() << "no error for " << url;
        } catch (const AudioSourceError& error) {
            EXPECT_TRUE(std::regex_match(error.message(), std::regex(messagePattern))) << error.message();
            EXPECT_EQ(std::string(error.what()), "Processing failed: " + error.message());
        }
        // Looks at the whole folder, so a source made earlier in the same test has to be cleaned
        // up before this is called.
        EXPECT_TRUE(temporaryFiles().empty()) << "a failed conversion left its temporary file";
    }

    testsupport::TemporaryDirectory temporary_;
    // Input files live apart from temporary_, otherwise they would be counted as files the factory
    // left behind.
    testsupport::TemporaryDirectory inputs_;
    std::optional<std::string> previousTmpdir_;
    std::shared_ptr<platform::log::MemoryLogSink> sink_ = std::make_shared<platform::log::MemoryLogSink>();
    std::shared_ptr<platform::log::LogSink> previousSink_;
    const AudioSourceFactory factory_;
};

TEST_F(AudioSourceFactoryTest, ConvertsAFileIntoATemporaryRawFile) {
    const auto tone = testsupport::sineWave(440, 48000, 96000, 0.5f);
    testsupport::writeAudioFile(inputs_ / "a.wav", testsupport::interleave({tone, tone}), 2, 48000, AudioFileType::wav16);

    const auto made = factory_.makeDiskBackedSource(inputs_ / "a.wav", 16000);
    const auto& source = made.source;
    EXPECT_GE(made.loadDuration, 0.0);
    EXPECT_EQ(source.fileURL().parent_path(), temporary_.path());
    // The name carries an upper-case random UUID: the third group starts with the version digit 4
    // and the fourth with 8, 9, A or B.
    EXPECT_TRUE(std::regex_match(source.fileURL().filename().string(),
                                 std::regex("sonavox-streaming-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-"
                                            "[0-9A-F]{12}\\.raw")))
        << source.fileURL();
    // The file is nothing but samples, 4 bytes each, with no header.
    EXPECT_EQ(std::filesystem::file_size(source.fileURL()), 4 * static_cast<std::uintmax_t>(source.sampleCount()));

    ASSERT_EQ(source.sampleCount(), 32000);
    const auto samples = allSamples(source);
    const auto inMemory = AudioConverter().resampleAudioFile(inputs_ / "a.wav");
    ASSERT_EQ(inMemory.size(), samples.size());
    // The streamed and the in-memory conversion need not agree bit for bit, but they have to stay
    // within 2e-3 over the full length, ends included.
    for (std::size_t i = 0; i < samples.size(); ++i) ASSERT_NEAR(samples[i], inMemory[i], 2e-3f) << i;

    EXPECT_EQ(sink_->messagesContaining("Streaming conversion "),
              (std::vector<std::string>{"Streaming conversion 48000.0Hz×2ch → 16000.0Hz×1ch"}));
    // 32000 samples of 4 bytes make the 128000 bytes.
    EXPECT_EQ(sink_->messagesContaining("temp file size="),
              (std::vector<std::string>{"Streaming audio temp file size=128000 bytes"}));
    EXPECT_EQ(sink_->messagesContaining("total samples="),
              (std::vector<std::string>{"Streaming audio total samples=32000"}));

    source.cleanup();
    EXPECT_TRUE(temporaryFiles().empty());
    // A second cleanup finds no file and must pass without an error.
    source.cleanup();
}

TEST_F(AudioSourceFactoryTest, TheDiskBackedSourceHoldsWhatTheArraySourceHolds) {
    const auto samples = testsupport::sineWave(123, 16000, 40000, 0.7f);
    testsupport::writeAudioFile(inputs_ / "a.wav", samples, 1, 16000, AudioFileType::wavFloat);
    const auto made = factory_.makeDiskBackedSource(inputs_ / "a.wav", 16000);
    const ArrayAudioSampleSource array(samples);
    ASSERT_EQ(made.source.sampleCount(), array.sampleCount());
    // The pairs cover a request larger than the 200-slot destination, a negative offset, a few
    // samples from the middle, a request with only 10 samples left, and one starting at the end.
    for (const auto& [offset, count] : std::vector<std::pair<std::int64_t, std::int64_t>>{
             {0, 40000}, {-5, 100}, {16383, 3}, {39990, 50}, {40000, 1}}) {
        // The filler -2 lies outside the tone's range of ±0.7, so the comparison also covers the
        // slots that neither source may touch.
        std::vector<float> fromDisk(200, -2.0f), fromArray(200, -2.0f);
        made.source.copySamples(fromDisk, offset, count);
        array.copySamples(fromArray, offset, count);
        EXPECT_EQ(fromDisk, fromArray) << offset << "/" << count;
    }
    made.source.cleanup();
}

TEST_F(AudioSourceFactoryTest, AFileWithoutFramesGivesAnEmptySource) {
    testsupport::writeAudioFile(inputs_ / "empty.wav", std::vector<float>{}, 2, 44100, AudioFileType::wav16);
    const auto made = factory_.makeDiskBackedSource(inputs_ / "empty.wav", 16000);
    EXPECT_EQ(made.source.sampleCount(), 0);
    // The raw file is still created, with 0 bytes, so cleanup works as it does for other sources.
    EXPECT_EQ(std::filesystem::file_size(made.source.fileURL()), 0u);
    made.source.cleanup();
}

TEST_F(AudioSourceFactoryTest, FailuresAreProcessingErrorsAndLeaveNoTemporaryFile) {
    expectFailure(inputs_ / "missing.wav",
                  "Streaming audio source creation failed: Cannot open audio file \".*missing\\.wav\": .*");
    // The failure is logged once as well as thrown.
    EXPECT_EQ(sink_->messagesContaining("Streaming audio source creation failed: Cannot open").size(), 1u);

    const auto tone = testsupport::sineWave(440, 16000, 64000, 0.5f);
    testsupport::writeAudioFile(inputs_ / "whole.flac", tone, 1, 16000, AudioFileType::flac16);
    auto bytes = testsupport::readBytes(inputs_ / "whole.flac");
    // Half a FLAC file opens and then fails in the middle of reading. AudioConverter keeps the
    // samples read up to that point, but the factory reports an error and removes the partly
    // written file.
    bytes.resize(bytes.size() / 2);
    testsupport::writeBytes(inputs_ / "half.flac", bytes);
    expectFailure(inputs_ / "half.flac", "Failed while reading audio: Cannot read audio file .*half\\.flac.*");
    // The log line wraps the full text of the exception, prefix included, and must appear exactly
    // once.
    EXPECT_EQ(sink_->messagesContaining("Streaming conversion failed before file mapping: Processing failed: "
                                        "Failed while reading audio: ")
                  .size(),
              1u);

    // A readable file, so that the target rate of 0 is the one possible cause of the failure.
    testsupport::writeAudioFile(inputs_ / "a.wav", tone, 1, 16000, AudioFileType::wav16);
    expectFailure(inputs_ / "a.wav", "Streaming audio source creation failed: invalid target sample rate 0", 0);
}

}  // namespace
}  // namespace sonavox
