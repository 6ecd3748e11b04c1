/*
 * Tests the helpers shared by the streaming recognisers, and the table of chunk sizes for the
 * end-of-utterance models. The helpers work on a sample buffer owned by the caller: audio is
 * appended to it, taken from its front in fixed chunks and finally cleared along with tokens and
 * chunk count. Much of the checking concerns what the buffer holds afterwards, above all when a
 * conversion or a chunk callback throws.
 */
#include "Sonavox/ASR/Parakeet/Streaming/StreamingAsrUtils.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

#include "Sonavox/ASR/Parakeet/Streaming/EOU/StreamingChunkSize.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "Sonavox/Shared/AudioConverter.hpp"
#include "Sonavox/Shared/AudioConverterError.hpp"
#include "platform/AVFAudio/AVAudioPCMBuffer.hpp"
#include "tests/support/AudioFixtures.hpp"
#include "tests/support/CaseIterableTesting.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

// Starting at 1 keeps real samples distinct from zero padding, and consecutive values reveal lost,
// repeated or reordered samples.
std::vector<float> ramp(std::size_t count, float start = 1) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) samples[i] = start + static_cast<float>(i);
    return samples;
}

TEST(StreamingAsrUtils, AppendsConvertedAudioAndKeepsTheBufferOnAConversionError) {
    const AudioConverter converter;
    std::vector<float> buffer{7};
    const auto mono = ramp(4);
    StreamingAsrUtils::appendAudio(*testsupport::floatPCMBuffer(mono, 1, 16000, false), converter, buffer);
    // The source is already 16 kHz mono, so its values arrive unchanged, after the 7 that was
    // there before.
    EXPECT_EQ(buffer, (std::vector<float>{7, 1, 2, 3, 4}));
    StreamingAsrUtils::appendAudio(*testsupport::floatPCMBuffer({}, 1, 16000, false), converter, buffer);
    EXPECT_EQ(buffer.size(), 5u);
    // Integer samples of four channels cannot be mixed down.
    using namespace platform::avfaudio;
    const auto int16 = *AVAudioFormat::make(AVAudioCommonFormat::pcmFormatInt16, 16000, 4, false);
    auto integers = AVAudioPCMBuffer::make(int16, 4);
    // The frame length is set so that the buffer really holds audio; the error then comes from the
    // format, not from empty input.
    integers->setFrameLength(4);
    EXPECT_THROW(StreamingAsrUtils::appendAudio(*integers, converter, buffer), AudioConverterError);
    EXPECT_EQ(buffer.size(), 5u);

    std::vector<std::int64_t> tokens{1, 2};
    std::int64_t chunks = 3;
    StreamingAsrUtils::resetSharedState(buffer, tokens, chunks);
    EXPECT_TRUE(buffer.empty() && tokens.empty());
    EXPECT_EQ(chunks, 0);
}

TEST(StreamingAsrUtils, RemainingAudioIsDecodedWholeInConsecutiveChunksTheLastPadded) {
    std::vector<std::vector<float>> chunks;
    // Each chunk is copied, because a span does not own its samples and the buffer is emptied by
    // the call.
    const auto record = [&](std::span<const float> chunk) { chunks.emplace_back(chunk.begin(), chunk.end()); };

    std::vector<float> buffer;
    // The result tells whether there was anything to decode; an empty buffer must not produce a
    // chunk of pure padding.
    EXPECT_FALSE(StreamingAsrUtils::processRemainingAudio(buffer, 2560, record));
    EXPECT_TRUE(chunks.empty());

    buffer = ramp(100);
    EXPECT_TRUE(StreamingAsrUtils::processRemainingAudio(buffer, 2560, record));
    ASSERT_EQ(chunks.size(), 1u);
    auto expected = ramp(100);
    expected.resize(2560, 0.0f);
    EXPECT_EQ(chunks[0], expected);
    EXPECT_TRUE(buffer.empty());

    chunks.clear();
    // Ten samples in chunks of four give 4 + 4 + 2, the last filled up with two zeros.
    buffer = ramp(10);
    EXPECT_TRUE(StreamingAsrUtils::processRemainingAudio(buffer, 4, record));
    EXPECT_EQ(chunks, (std::vector<std::vector<float>>{{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 0, 0}}));
    EXPECT_TRUE(buffer.empty());
}

TEST(StreamingAsrUtils, AFailingChunkStaysPendingWithWhatFollowsIt) {
    std::vector<float> buffer = ramp(10);
    int calls = 0;
    // The first chunk, 1 to 4, succeeds and is removed. The second throws, so 5 to 10 remain,
    // without padding, and can be tried again.
    EXPECT_THROW(StreamingAsrUtils::processRemainingAudio(buffer, 4,
                                                          [&](std::span<const float>) {
                                                              if (++calls == 2) throw std::runtime_error("model");
                                                          }),
                 std::runtime_error);
    EXPECT_EQ(buffer, ramp(6, 5));
}

TEST(StreamingAsrUtils, DecodesTokensWithTheTokenizer) {
    testsupport::TemporaryDirectory folder;
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the tokenizer reads it.
    std::ofstream(folder / "vocab.json") << R"({"0": "▁hel", "1": "lo", "2": "▁world"})";
    const Tokenizer tokenizer(folder / "vocab.json");
    // The marker "▁" becomes a space, dropped at the start of the text. Id 99 is not in the
    // vocabulary and adds nothing.
    EXPECT_EQ(StreamingAsrUtils::decodeTokens({0, 1, 2, 99}, tokenizer), "hello world");
    EXPECT_EQ(StreamingAsrUtils::decodeTokens({}, tokenizer), "");
}

TEST(StreamingChunkSize, NumbersOfEachVariant) {
    struct Row {
        StreamingChunkSize size;
        std::int64_t chunk, shift, duration, mels, valid, preCache, frameMs;
        const char* folder;
    };
    const auto cases = allCases<StreamingChunkSize>();
    ASSERT_EQ(cases.size(), 3u);
    // The valid output frames cover exactly one shift: for ms320, 4 frames of 80 ms are 320 ms,
    // which is 5120 samples at 16 kHz.
    const Row rows[] = {{StreamingChunkSize::ms160, 2560, 1280, 160, 17, 2, 16, 40, "160ms"},
                        {StreamingChunkSize::ms320, 10080, 5120, 630, 64, 4, 9, 80, "320ms"},
                        {StreamingChunkSize::ms1280, 20480, 20480, 1280, 129, 16, 16, 80, "1280ms"}};
    for (std::size_t i = 0; i < 3; ++i) {
        const Row& row = rows[i];
        EXPECT_EQ(cases[i], row.size);
        EXPECT_EQ(chunkSamples(row.size), row.chunk);
        EXPECT_EQ(shiftSamples(row.size), row.shift);
        EXPECT_EQ(durationMs(row.size), row.duration);
        // At 16 kHz a millisecond is 16 samples, so ms320 lasts 10080 / 16 = 630 ms; its name
        // follows the shift, not the window.
        EXPECT_EQ(durationMs(row.size), row.chunk / 16);
        EXPECT_EQ(melFrames(row.size), row.mels);
        EXPECT_EQ(validOutputLen(row.size), row.valid);
        EXPECT_EQ(preCacheSize(row.size), row.preCache);
        EXPECT_EQ(frameDurationMs(row.size), row.frameMs);
        EXPECT_EQ(modelSubdirectory(row.size), row.folder);
    }
}

}  // namespace
}  // namespace sonavox
