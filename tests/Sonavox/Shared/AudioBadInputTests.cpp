/*
 * Feeds broken, odd and randomly damaged audio files to the in-memory converter and to the
 * disk-backed streaming source, and checks that both give either samples or one of their typed
 * errors. Most inputs start as a WAV image with a few header fields changed, and the fixture's run
 * method sends the bytes down both paths. TMPDIR points to a private directory while a test runs,
 * so run can also check after each input that no temporary file remains. Input files live in a
 * second directory to keep that check meaningful.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <random>

#include "Sonavox/Shared/AudioConverter.hpp"
#include "Sonavox/Shared/AudioConverterError.hpp"
#include "Sonavox/Shared/AudioSourceError.hpp"
#include "Sonavox/Shared/AudioSourceFactory.hpp"
#include "platform/AVFAudio/AVAudioError.hpp"
#include "platform/Log/MemoryLogSink.hpp"
#include "tests/support/AudioFixtures.hpp"

namespace sonavox {
namespace {

using platform::avfaudio::AVAudioError;

// A WAV file image with every header field open to corruption.
struct WavImage {
    // Since 0 asks for the computed value, a header that really says 0 cannot be produced with
    // this field; the same holds for dataSize.
    std::uint32_t riffSize = 0;  // 0: computed
    // Changes only the size written in the header; the fields that follow always take up 16 bytes.
    std::uint32_t fmtSize = 16;
    std::uint16_t formatTag = 1;
    std::uint16_t channels = 1;
    std::uint32_t sampleRate = 16000;
    std::uint16_t blockAlign = 2;
    std::uint16_t bitsPerSample = 16;
    bool withData = true;
    std::uint32_t dataSize = 0;  // 0: the real size
    // 3200 bytes are 1600 samples of 16 bits, which is the count the tests expect from an
    // otherwise intact image.
    std::size_t dataBytes = 3200;

    std::vector<std::uint8_t> bytes() const {
        std::vector<std::uint8_t> b;
        // Copies exactly four characters, so each chunk name must have that length, as "fmt " does
        // with its space.
        auto text = [&](const char* t) { b.insert(b.end(), t, t + 4); };
        // WAV numbers are little-endian, so the low byte goes first: 16000, or 0x3E80, is written
        // as 80 3E 00 00 by u32.
        auto u16 = [&](std::uint16_t v) { b.push_back(v & 0xFF), b.push_back(v >> 8); };
        auto u32 = [&](std::uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
        text("RIFF");
        // 36 is what follows the size field before the samples: 4 bytes for WAVE, 24 for the fmt
        // chunk and 8 for the data header. It is also used when the data chunk is left out, so
        // that image claims more than it holds.
        u32(riffSize ? riffSize : static_cast<std::uint32_t>(36 + dataBytes));
        text("WAVE");
        text("fmt ");
        u32(fmtSize);
        u16(formatTag);
        u16(channels);
        u32(sampleRate);
        // Bytes per second; the product is unsigned and wraps for extreme values instead of being
        // undefined.
        u32(sampleRate * blockAlign);
        u16(blockAlign);
        u16(bitsPerSample);
        if (withData) {
            text("data");
            u32(dataSize ? dataSize : static_cast<std::uint32_t>(dataBytes));
            // A fixed pattern of bytes, so that the same settings always give the same file.
            for (std::size_t i = 0; i < dataBytes; ++i) b.push_back(static_cast<std::uint8_t>((i * 37) & 0xFF));
        }
        return b;
    }
};

class AudioBadInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* previous = std::getenv("TMPDIR");
        // Copied into a string because the setenv call below may invalidate the pointer that
        // getenv returned.
        if (previous) previousTmpdir_ = previous;
        setenv("TMPDIR", temporary_.path().c_str(), 1);
        previousSink_ = platform::log::setSink(std::make_shared<platform::log::MemoryLogSink>());
        AppLogger::setMirrorsToConsole(false);
    }
    void TearDown() override {
        AppLogger::setMirrorsToConsole(true);
        platform::log::setSink(previousSink_);
        if (previousTmpdir_) {
            setenv("TMPDIR", previousTmpdir_->c_str(), 1);
        } else {
            // The variable was not set before, and setting it to an empty text would not be the
            // same.
            unsetenv("TMPDIR");
        }
    }

    // For each path either the sample count is set or the matching error text is filled.
    struct Outcome {
        std::optional<std::size_t> converted;  // samples, or absent after a typed error
        std::optional<std::size_t> streamed;
        std::string convertError;
        std::string streamError;
    };

    // Runs both file paths; anything but their typed errors fails the test (as would a crash).
    Outcome run(std::span<const std::uint8_t> bytes) {
        testsupport::writeBytes(inputs_ / "input", bytes);
        Outcome outcome;
        try {
            outcome.converted = converter_.resampleAudioFile(inputs_ / "input").size();
        } catch (const AVAudioError& error) {
            outcome.convertError = error.what();
        } catch (const AudioConverterError& error) {
            outcome.convertError = error.what();
        }
        try {
            const auto made = factory_.makeDiskBackedSource(inputs_ / "input", 16000);
            outcome.streamed = static_cast<std::size_t>(made.source.sampleCount());
            // The source has to be cleaned up before the directory check below, or its own backing
            // file would count as left behind.
            made.source.cleanup();
        } catch (const AudioSourceError& error) {
            outcome.streamError = error.what();
        }
        EXPECT_TRUE(std::filesystem::is_empty(temporary_.path())) << "a temporary file was left behind";
        return outcome;
    }

    testsupport::TemporaryDirectory temporary_;
    testsupport::TemporaryDirectory inputs_;
    std::optional<std::string> previousTmpdir_;
    std::shared_ptr<platform::log::LogSink> previousSink_;
    const AudioConverter converter_;
    const AudioSourceFactory factory_;
};

// Builds a default image, lets the caller change single fields and returns the bytes, so each test
// case shows only what is wrong with it.
std::vector<std::uint8_t> wav(const std::function<void(WavImage&)>& change) {
    WavImage image;
    change(image);
    return image.bytes();
}

// Each of these inputs must fail on both paths. The streaming error has to contain the converter's
// complete text behind its own prefix, so the cause is not lost on the way.
TEST_F(AudioBadInputTest, FilesThatAreNotReadableAudioGiveTypedErrorsWithTheirTexts) {
    const std::string words = "Dies ist keine Audiodatei, nur ein paar Worte.";
    auto flacMagic = wav([](WavImage&) {});
    std::memcpy(flacMagic.data(), "fLaC", 4);
    auto oggMagic = wav([](WavImage&) {});
    std::memcpy(oggMagic.data(), "OggS", 4);
    const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> cases = {
        {"zero-length", {}},
        {"text", {words.begin(), words.end()}},
        {"RIFF header only", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}},
        {"FLAC magic, WAV body", flacMagic},
        {"Ogg magic, WAV body", oggMagic},
        {"no channels", wav([](WavImage& w) { w.channels = 0; })},
        {"65535 channels", wav([](WavImage& w) { w.channels = 65535, w.blockAlign = 0xFFFE; })},
        {"2000 channels", wav([](WavImage& w) { w.channels = 2000, w.blockAlign = 4000; })},
        {"rate 0", wav([](WavImage& w) { w.sampleRate = 0; })},
        {"0 bits per sample", wav([](WavImage& w) { w.bitsPerSample = 0; })},
        {"unknown format tag", wav([](WavImage& w) { w.formatTag = 0x1234; })},
        {"fmt chunk larger than the file", wav([](WavImage& w) { w.fmtSize = 0x7FFFFFF0; })},
        {"no data chunk", wav([](WavImage& w) { w.withData = false; })},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        const auto outcome = run(bytes);
        ASSERT_FALSE(outcome.converted);
        ASSERT_FALSE(outcome.streamed);
        const std::string opening = "Cannot open audio file \"" + (inputs_ / "input").string() + "\": ";
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test. The size check after it makes sure that a reason follows the prefix.
        EXPECT_EQ(outcome.convertError.rfind(opening, 0), 0u) << outcome.convertError;
        EXPECT_GT(outcome.convertError.size(), opening.size());
        EXPECT_EQ(outcome.streamError, "Processing failed: Streaming audio source creation failed: " + outcome.convertError);
    }
}

// Wrong sizes in the header do not make a file unreadable: the samples that are really there are
// returned.
TEST_F(AudioBadInputTest, DamagedButDecodableFilesGiveWhatTheyHold) {
    const struct {
        std::string name;
        std::vector<std::uint8_t> bytes;
        std::size_t samples;
    } cases[] = {
        {"data chunk claims more than the file holds", wav([](WavImage& w) { w.dataSize = 0x7FFFFFFF; }), 1600},
        {"odd data size", wav([](WavImage& w) { w.dataBytes = 3201; }), 1600},
        {"RIFF size too small", wav([](WavImage& w) { w.riffSize = 20; }), 1600},
        {"1024 channels, one frame", wav([](WavImage& w) { w.channels = 1024, w.blockAlign = 2048, w.dataBytes = 2048; }), 1},
        {"1000 Hz", wav([](WavImage& w) { w.sampleRate = 1000, w.dataBytes = 16; }), 128},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome = run(c.bytes);
        EXPECT_EQ(outcome.converted, c.samples) << outcome.convertError;
        EXPECT_EQ(outcome.streamed, c.samples) << outcome.streamError;
    }
}

// Rates below 1000 Hz are refused by both paths with the same reason. For the silent file, 200000
// samples at 1 Hz would become 3.2 billion samples at 16000 Hz, or 12.8 billion bytes as floats.
TEST_F(AudioBadInputTest, ImplausibleSampleRatesAreRefusedBeforeConverting) {
    // Silence compresses to almost nothing: converted up from 1 Hz, this small file would need gigabytes.
    const std::vector<float> silence(200000, 0.0f);
    testsupport::writeAudioFile(inputs_ / "silence.flac", silence, 1, 1, testsupport::AudioFileType::flac16);
    const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> cases = {
        {"1.0", wav([](WavImage& w) { w.sampleRate = 1, w.dataBytes = 16; })},
        {"999.0", wav([](WavImage& w) { w.sampleRate = 999; })},
        {"1.0", testsupport::readBytes(inputs_ / "silence.flac")},
    };
    for (const auto& [rate, bytes] : cases) {
        SCOPED_TRACE(rate + " Hz, " + std::to_string(bytes.size()) + " bytes");
        const auto outcome = run(bytes);
        EXPECT_FALSE(outcome.converted);
        EXPECT_FALSE(outcome.streamed);
        const auto why = "The sample rate of " + rate + " Hz is below 1000.0 Hz";
        EXPECT_EQ(outcome.convertError, "Audio conversion failed: " + why);
        EXPECT_EQ(outcome.streamError, "Processing failed: " + why);
    }
    // Source and target rate are equal here, so nothing grows and the limit does not apply.
    EXPECT_EQ(AudioConverter(1).resample(std::vector<float>(8, 0.5f), 1).size(), 8u);
    try {
        converter_.resample(std::vector<float>(8, 0.5f), 999);
        ADD_FAILURE() << "converted";
    } catch (const AudioConverterError& error) {
        EXPECT_EQ(error.errorCase(), AudioConverterError::Case::conversionFailed);
    }
}

// Random damage to valid files of each kind: every outcome is audio or a typed error, never a crash.
TEST_F(AudioBadInputTest, RandomlyDamagedFilesNeverEscapeTheTypedErrors) {
    const auto tone = testsupport::sineWave(440, 16000, 400, 0.5f);
    const auto stereo = testsupport::interleave({tone, tone});
    // The fixed seed makes a failing round repeatable, as the number sequence of mt19937 is set by
    // the C++ standard.
    std::mt19937 random(20240611);
    for (const auto type : {testsupport::AudioFileType::wav16, testsupport::AudioFileType::flac16,
                            testsupport::AudioFileType::oggVorbis}) {
        testsupport::writeAudioFile(inputs_ / "valid", stereo, 2, 16000, type);
        const auto valid = testsupport::readBytes(inputs_ / "valid");
        for (int round = 0; round < 150; ++round) {
            auto bytes = valid;
            // Even rounds damage only the first 96 bytes, where the headers are; odd rounds spread
            // the damage over the whole file.
            const std::size_t span = round % 2 == 0 ? std::min<std::size_t>(bytes.size(), 96) : bytes.size();
            const int damage = 1 + static_cast<int>(random() % 4);
            // One to four bytes are replaced. A position may be hit twice, and a new value may
            // equal the old one, so a round can leave the file intact.
            for (int i = 0; i < damage; ++i) bytes[random() % span] = static_cast<std::uint8_t>(random());
            // Every tenth round also cuts the file to a random shorter length, which may be zero.
            if (round % 10 == 9) bytes.resize(random() % bytes.size());
            SCOPED_TRACE("round " + std::to_string(round));
            // The outcome is ignored, because damaged bytes may still decode; the checks that
            // matter are inside run.
            run(bytes);
        }
    }
}

}  // namespace
}  // namespace sonavox
