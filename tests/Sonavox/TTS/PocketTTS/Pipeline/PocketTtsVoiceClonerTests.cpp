/*
 * Checks cloning from samples to voice frames, and the reading and writing of the files around it.
 * Coded encoders take the model's place: value d of a frame is the frame's mean sample plus d /
 * 1024, so padding, cutting, layout and projection can be read off the numbers. A frame covers
 * 1,920 samples at 24,000 a second, and the encoder takes 240,000 samples, which make 125 frames
 * of 1,024 values. Errors are compared by their text through failure(), log lines through a scoped
 * sink.
 */
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsVoiceCloner.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>

#include "Sonavox/TTS/PocketTTS/PocketTTSError.hpp"
#include "platform/Log/MemoryLogSink.hpp"
#include "tests/support/AudioFixtures.hpp"
#include "tests/support/CodedMimiEncoder.hpp"
#include "tests/support/CommandOutput.hpp"
#include "tests/support/FixtureModel.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

namespace cloner = PocketTtsVoiceCloner;
namespace coded = testsupport::codedpockettts;
namespace fs = std::filesystem;
using platform::coreml::MLModel;
using testsupport::TemporaryDirectory;

// Returns the text of the error that run throws, or "no error", which matches none of the expected
// texts. Exceptions of another type pass through and fail the test.
std::string failure(const std::function<void()>& run) {
    try {
        run();
    } catch (const PocketTTSError& error) {
        EXPECT_EQ(error.kind(), PocketTTSError::Kind::processingFailed);
        return error.message();
    }
    return "no error";
}

// Samples of 0.25 throughout.
std::vector<float> constant(std::size_t count) { return std::vector<float>(count, 0.25F); }

// What the coded encoder gives for frame f holding `mean`: mean + d / 1024 at d.
void expectFrame(const PocketTtsVoiceData& voice, std::int64_t frame, float mean) {
    // Samples both ends and the middle of the row. Exact comparison works because the means used
    // and d / 1024 add up to values that a float holds exactly.
    for (const std::int64_t d : {0, 1, 511, 1023}) {
        EXPECT_EQ(voice.audioPrompt[static_cast<std::size_t>(frame * 1024 + d)], mean + static_cast<float>(d) / 1024) << frame << ", " << d;
    }
}

// Puts a memory sink in place of the current one for its lifetime and gives the old one back at
// the end, also when an ASSERT leaves the test early.
class ScopedLogSink {
public:
    ScopedLogSink() : previous_(platform::log::setSink(sink)) {}
    ~ScopedLogSink() { platform::log::setSink(previous_); }
    std::vector<std::string> messages() const {
        std::vector<std::string> found;
        for (const auto& entry : sink->entries()) {
            if (entry.category == "PocketTtsVoiceCloner") found.push_back(entry.message);
        }
        return found;
    }

    // Must stay declared before previous_: members are initialised in declaration order, and the
    // constructor hands this pointer to setSink to obtain previous_.
    std::shared_ptr<platform::log::MemoryLogSink> sink = std::make_shared<platform::log::MemoryLogSink>();

private:
    std::shared_ptr<platform::log::LogSink> previous_;
};

TEST(PocketTtsVoiceCloner, ClonesTheFramesThatCoverTheAudio) {
    const TemporaryDirectory directory;
    const auto encoder = MLModel::load(coded::writeCodedMimiEncoder(directory.path()));
    const ScopedLogSink log;

    // 23,999 samples are one short of a second, which the text rounds to 1.0; the limit applies to
    // the unrounded length.
    EXPECT_EQ(failure([&] { cloner::cloneVoice(constant(23'999), *encoder, std::nullopt); }),
              "Audio too short for voice cloning: 1.0s (minimum 1.0s required)");
    EXPECT_EQ(failure([&] { cloner::cloneVoice(std::vector<float>{}, *encoder, std::nullopt); }),
              "Audio too short for voice cloning: 0.0s (minimum 1.0s required)");
    EXPECT_TRUE(log.messages().empty());

    // 24,000 samples are 12.5 frames, so 13 are kept, and the last holds 24,000 - 12 * 1,920 = 960
    // real samples, a mean of 0.125. 120,000 samples are 62.5 frames, so 63 with the same
    // half-filled end. 288,000 are cut to 240,000 and fill all 125.
    const struct {
        std::size_t samples;
        std::int64_t frames;
        float lastMean;  // the last frame's: the audio's end shares it with the padding
        std::string encoding;
    } cases[] = {
        {24'000, 13, 0.25F * 960 / 1920, "Encoding 24000 samples (1.0s) padded/truncated to 240000"},
        {120'000, 63, 0.125F, "Encoding 120000 samples (5.0s) padded/truncated to 240000"},
        {288'000, 125, 0.25F, "Encoding 240000 samples (12.0s) padded/truncated to 240000"},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.samples);
        log.sink->clear();
        const auto voice = cloner::cloneVoice(constant(entry.samples), *encoder, std::nullopt);
        EXPECT_EQ(voice.promptLength, entry.frames);
        ASSERT_EQ(voice.audioPrompt.size(), static_cast<std::size_t>(entry.frames * 1024));
        EXPECT_FALSE(voice.cacheSnapshot);
        expectFrame(voice, 0, 0.25F);
        expectFrame(voice, entry.frames - 1, entry.lastMean);
        EXPECT_EQ(log.messages(), (std::vector<std::string>{entry.encoding, "Encoded to 125 frames, using " + std::to_string(entry.frames)}));
    }
}

TEST(PocketTtsVoiceCloner, OutputsOfAnyLayoutGiveEqualFrames) {
    const TemporaryDirectory directory;
    const auto packed = MLModel::load(coded::writeCodedMimiEncoder(directory.path()));
    const auto strided = coded::stridedHalfPrecisionMimiEncoder();
    const auto samples = constant(120'000);
    const auto expected = cloner::cloneVoice(samples, *packed, std::nullopt);
    // The expected values are whole 1,024ths below 2, which even half precision holds exactly, so
    // the voices can be compared without a tolerance.
    EXPECT_EQ(cloner::cloneVoice(samples, *strided, std::nullopt), expected);
    expectFrame(expected, 62, 0.125F);
}

TEST(PocketTtsVoiceCloner, ProjectsSharedEncoderFramesIntoThePacksSpace) {
    const TemporaryDirectory directory;
    const auto encoder = MLModel::load(coded::writeCodedMimiEncoder(directory.path()));
    // Latent j takes conditioning value j, and latent 0 also value 1023; conditioning k is twice
    // latent k for k < 32, and conditioning 1000 is minus latent 5.
    cloner::SpeakerProjection projection{std::vector<float>(32'768), std::vector<float>(32'768)};
    for (int j = 0; j < 32; ++j) {
        // Both matrices have 1,024 rows of 32 values, indexed by conditioning * 32 + latent. The
        // first leads from the encoder's conditioning to latents, the second from latents to the
        // pack's conditioning.
        projection.encoderRecoverPinv[static_cast<std::size_t>(j * 32 + j)] = 1;
        projection.targetProj[static_cast<std::size_t>(j * 32 + j)] = 2;
    }
    projection.encoderRecoverPinv[1023 * 32 + 0] = 1;
    projection.targetProj[1000 * 32 + 5] = -1;

    // 47,040 samples are 24 full frames and 960 samples more, so frame 24 is half padding and its
    // mean is 0.125.
    const auto voice = cloner::cloneVoice(constant(47'040), *encoder, projection);
    ASSERT_EQ(voice.promptLength, 25);
    for (const std::int64_t frame : {0, 24}) {
        const float mean = frame == 24 ? 0.125F : 0.25F;
        const auto at = [&](std::int64_t k) { return voice.audioPrompt[static_cast<std::size_t>(frame * 1024 + k)]; };
        // Latent 0 sums values 0 and 1023, so in frame 0 it is 0.25 + 0.25 + 1023 / 1024, which is
        // then doubled.
        EXPECT_FLOAT_EQ(at(0), 2 * (mean + (mean + 1023.0F / 1024)));
        EXPECT_FLOAT_EQ(at(5), 2 * (mean + 5.0F / 1024));
        EXPECT_FLOAT_EQ(at(31), 2 * (mean + 31.0F / 1024));
        EXPECT_EQ(at(32), 0);
        EXPECT_FLOAT_EQ(at(1000), -(mean + 5.0F / 1024));
        // Value 1023 feeds latent 0 on the way in, but its row in the second matrix is zero, so
        // swapped matrices would show here.
        EXPECT_EQ(at(1023), 0);
    }

    // Frames every consumer would misread fail instead.
    auto wrongSize = projection;
    wrongSize.targetProj.pop_back();
    EXPECT_EQ(failure([&] { cloner::cloneVoice(constant(48'000), *encoder, wrongSize); }),
              "Speaker projection matrices hold 32768 and 32767 values, expected 32768 each");
    const auto narrow = MLModel::load(coded::writeCodedMimiEncoder(directory / "narrow", 512));
    // The width is checked with and without a projection, as either way the voice needs 1,024
    // values a frame.
    for (const auto& given : {std::optional<cloner::SpeakerProjection>(), std::optional(projection)}) {
        EXPECT_EQ(failure([&] { cloner::cloneVoice(constant(48'000), *narrow, given); }),
                  "Mimi encoder conditioning has width 512, expected 1024");
    }
    // Answers with an output under another name, so the prediction succeeds and the lookup of the
    // conditioning fails.
    const auto silent = testsupport::FixtureModel("mimi_encoderv2")
                            .input("audio", platform::coreml::MLMultiArrayDataType::float32, {1, 1, 240000})
                            .output("other", platform::coreml::MLMultiArrayDataType::float32, {1})
                            .scripted([](const auto&, auto*) {
                                return testsupport::FixtureModel::Features{
                                    {"other", std::make_shared<platform::coreml::MLMultiArray>(std::vector<std::int64_t>{1},
                                                                                                platform::coreml::MLMultiArrayDataType::float32)}};
                            });
    EXPECT_EQ(failure([&] { cloner::cloneVoice(constant(48'000), *silent, std::nullopt); }), "Failed to get conditioning output from encoder");
}

TEST(PocketTtsVoiceCloner, LoadsAudioFilesAtTheirOwnRateAndWrapsEveryFailure) {
    const TemporaryDirectory directory;
    const auto speech = directory / "speech.wav";
    // Needs espeak-ng on the machine that runs the tests.
    testsupport::commandOutput({"espeak-ng", "-w", speech.string(), "The quick brown fox jumps over the lazy dog."});
    const auto samples = cloner::loadAudio(speech);
    const auto original = testsupport::readBytes(speech).size();  // 16-bit samples at 22,050 Hz after a 44-byte header
    // Resampling turns 22,050 samples into 24,000, so the file's sample count is scaled by that
    // ratio; 50 samples of slack allow for the resampler's ends.
    EXPECT_NEAR(static_cast<double>(samples.size()), (static_cast<double>(original) - 44) / 2 * 24000 / 22050, 50);

    const auto empty = directory / "empty.wav";
    testsupport::writeAudioFile(empty, std::vector<float>{}, 1, 24000, testsupport::AudioFileType::wav16);
    // The inner error keeps its own "Processing failed: " because the wrapper puts its prefix
    // before the full description.
    EXPECT_EQ(failure([&] { cloner::loadAudio(empty); }), "Failed to load audio file: Processing failed: Audio file contains no samples");

    const auto text = directory / ".wav";
    // The temporary stream closes at the end of the statement, so the text is on disk before it is
    // loaded.
    std::ofstream(text) << "not audio at all";
    for (const auto& path : {text, directory / "missing.wav"}) {
        const auto message = failure([&] { cloner::loadAudio(path); });
        EXPECT_EQ(message.rfind("Failed to load audio file: ", 0), 0u) << message;
        EXPECT_GT(message.size(), std::string("Failed to load audio file: ").size()) << message;
    }
}

TEST(PocketTtsVoiceCloner, VoiceFilesHoldTheFramesAndAreCheckedBySize) {
    const TemporaryDirectory directory;
    const ScopedLogSink log;
    PocketTtsVoiceData voice;
    // Steps of 0.5 from -7 are exact in a float and all different, so a shifted or rounded value
    // would break the equality below.
    for (int i = 0; i < 125 * 1024; ++i) voice.audioPrompt.push_back(static_cast<float>(i) * 0.5F - 7);
    voice.promptLength = 125;
    const auto file = directory / "voice.bin";
    std::ofstream(file) << std::string(600'000, 'x');  // an older, longer voice is replaced whole
    cloner::saveVoice(voice, file);
    // 125 frames of 1,024 four-byte floats are 512,000 bytes, the 500 KB of the log.
    EXPECT_EQ(fs::file_size(file), 125u * 4096);
    EXPECT_EQ(cloner::loadVoice(file), voice);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"Saved voice to voice.bin (500 KB)", "Loaded voice from voice.bin: 125 frames (500 KB)"}));
    const auto bytes = testsupport::readBytes(file);
    // Pins the format: little-endian floats from the first byte on, with no header.
    EXPECT_EQ((std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 4)), (std::vector<std::uint8_t>{0x00, 0x00, 0xE0, 0xC0}));  // -7.0f
    // Counted before sized() adds files to the folder; a temporary file left behind by saving
    // would make it two.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(directory.path())) ++entries;
    EXPECT_EQ(entries, 1u);

    const auto sized = [&](std::size_t size) {
        const auto path = directory / ("sized-" + std::to_string(size));
        // The comma expression creates the file, which resize_file needs, and closes it before
        // yielding the path; growing it then fills it with zeros.
        fs::resize_file((std::ofstream(path), path), size);
        return path;
    };
    const std::pair<std::size_t, std::string> invalid[] = {
        {0, "Invalid voice file size: 0 bytes (not divisible by embedding dim 1024)"},
        {2048, "Invalid voice file size: 2048 bytes (not divisible by embedding dim 1024)"},
        {126 * 4096, "Direz file too large: 126 frames (max 125)"},
    };
    for (const auto& [size, message] : invalid) EXPECT_EQ(failure([&] { cloner::loadVoice(sized(size)); }), message);
    // 4,097 bytes hold 1,024 floats and one byte more, too few for another float, so it is
    // ignored. 2,048 bytes failed above because they are 512 floats, half a frame.
    const auto one = cloner::loadVoice(sized(4097));
    EXPECT_EQ(one.promptLength, 1);
    EXPECT_EQ(one.audioPrompt, std::vector<float>(1024, 0));
    EXPECT_ANY_THROW(cloner::loadVoice(directory / "missing.bin"));
    EXPECT_ANY_THROW(cloner::saveVoice(voice, directory / "no folder" / "voice.bin"));
}

}  // namespace
}  // namespace sonavox
