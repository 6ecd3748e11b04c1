/*
 * These tests drive the streaming front end that turns audio into mel frames and cuts those frames
 * into model chunks. Audio goes in through appendAudio, close() pads the end and releases the last
 * frames, nextChunk shows the next chunk and consume moves past it. SortformerFeatureLoader, which
 * takes a whole recording at once, serves as the yardstick for both frames and chunks. The last
 * test covers the closed state, its single warning, reset() and normalizeSamples.
 */
#include "Sonavox/Diarizer/Sortformer/SortformerStreamingFrontEnd.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "Sonavox/Diarizer/Sortformer/SortformerFeatureLoader.hpp"
#include "platform/Log/MemoryLogSink.hpp"
#include "tests/support/CodedSpeakers.hpp"

namespace sonavox {
namespace {

constexpr std::int64_t bands = SortformerConfig::melFeatures;

std::vector<float> codedAudio(double seconds) {
    testsupport::CodedSpeakers speakers;
    speakers.turn(0, 0.1, seconds * 0.6).turn(2, seconds * 0.4, seconds).length(seconds);
    return speakers.samples();
}

SortformerStreamingFrontEnd frontEnd(const SortformerConfig& config = SortformerConfig::default_()) {
    return SortformerStreamingFrontEnd(config, AppLogger("SortformerDiarizerPipeline"));
}

// Every frame the stream computed, from the first on: nothing may have been cut yet.
std::vector<float> streamedFrames(std::span<const float> audio, std::size_t piece) {
    // No chunk is consumed here, so the feature buffer still starts at frame 0 when it is
    // returned. The piece size must be at least 1, or the loop would not advance; empty audio
    // skips the loop and leaves just close().
    auto stream = frontEnd();
    for (std::size_t at = 0; at < audio.size(); at += piece) {
        stream.appendAudio(audio.subspan(at, std::min(piece, audio.size() - at)));
    }
    stream.close();
    return stream.featureBuffer();
}

// The tolerance is absolute up to a magnitude of 1 and relative above it: 0.002 for an expected
// 0.5, but 0.016 for an expected -8. A size mismatch ends this helper, not the calling test.
void expectNear(const std::vector<float>& actual, const std::vector<float>& expected, const std::string& what) {
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (std::size_t i = 0; i < actual.size(); ++i) {
        ASSERT_NEAR(actual[i], expected[i], 2e-3f * std::max(1.0f, std::abs(expected[i]))) << what << ", value " << i;
    }
}

TEST(SortformerStreamingFrontEnd, EmitsFramesAsTheirWindowsCompleteAndPadsTheEnd) {
    auto stream = frontEnd();
    std::vector<float> audio(16000);
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = 0.1f * std::sin(0.01f * static_cast<float>(i));
    stream.appendAudio(audio);
    // Before closing, frame k needs 160k + 200 samples: frame 98 is complete at 15,880, while
    // frame 99 would need 16,040. Closing then brings the count to 16000 / 160 + 1 = 101.
    EXPECT_EQ(stream.melFramesEmitted(), 99);
    EXPECT_EQ(stream.featureBuffer().size(), 99u * bands);
    stream.close();
    EXPECT_EQ(stream.melFramesEmitted(), 101);
    // 256 leading zeros + 16,000 samples + the 256-sample pad, less 101 hops.
    const auto& rest = stream.audioBuffer();
    ASSERT_EQ(rest.size(), 256u + 16000 + 256 - 101 * 160);
    // Each pad sample is 0.97 times the one before it, starting at 0.97 times the last real
    // sample. A difference of the form x[n] - 0.97 x[n-1] is therefore zero across the whole pad.
    const float last = audio.back();
    for (std::size_t i = 0; i < 256; ++i) {
        EXPECT_FLOAT_EQ(rest[rest.size() - 256 + i], last * std::pow(0.97f, static_cast<float>(i + 1))) << i;
    }
    // A second close must neither pad again nor emit more frames.
    stream.close();
    EXPECT_EQ(stream.melFramesEmitted(), 101);
}

// Pieces of any size give the frames of one piece, and those are the whole recording's frames, also
// when the last window reaches past the buffered audio (counts of 48 modulo 160).
TEST(SortformerStreamingFrontEnd, PiecesOfAnySizeGiveTheWholeRecordingsFrames) {
    const auto recording = codedAudio(3);
    // 199 and 200 lie on either side of the point where the first frame completes without padding;
    // 16048 and 24048 are the counts of 48 modulo 160.
    for (const std::size_t count : {0u, 1u, 199u, 200u, 16000u, 16048u, 24048u, 33333u}) {
        const std::vector<float> audio(recording.begin(), recording.begin() + static_cast<std::ptrdiff_t>(count));
        const auto whole = streamedFrames(audio, std::max<std::size_t>(1, audio.size()));
        for (const std::size_t piece : {1u, 7u, 160u, 1601u}) {
            // Equality is exact here, so the piece size may not change even a rounding. The
            // comparison with the loader below allows a tolerance instead.
            EXPECT_EQ(streamedFrames(audio, piece), whole) << count << " samples in pieces of " << piece;
        }
        const SortformerFeatureLoader loader(SortformerConfig::default_(), audio);
        const std::vector<float> expected(loader.featSeq.begin(), loader.featSeq.begin() + loader.featLength * bands);
        expectNear(whole, expected, std::to_string(count) + " samples");
    }
}

TEST(SortformerStreamingFrontEnd, CutsChunksWithTheirRightContextUntilTheInputCloses) {
    const auto config = SortformerConfig::default_();
    const auto audio = codedAudio(30);
    auto stream = frontEnd(config);
    // The first chunk needs 48 core and 56 right context frames, 104 in all. Its last frame,
    // number 103, completes at 103 * 160 + 200 = 16,680 samples, so one sample fewer must give no
    // chunk.
    stream.appendAudio(std::span(audio).first(16679));
    EXPECT_FALSE(stream.nextChunk());
    stream.appendAudio(std::span(audio).subspan(16679, 1));
    const auto first = stream.nextChunk();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->melLength, 104);
    EXPECT_EQ(first->leftOffset, 0);
    EXPECT_EQ(first->coreLength, 48);
    EXPECT_EQ(first->rightOffset, 56);
    // Not consumed: asked again, the same chunk.
    EXPECT_EQ(stream.nextChunk()->mel, first->mel);

    // Once closed, the stream's chunks are the whole recording's, down to the last partial core.
    stream.appendAudio(std::span(audio).subspan(16680));
    stream.close();
    // The earlier calls to nextChunk consumed nothing, so the stream and this new loader both
    // start at the first chunk.
    SortformerFeatureLoader loader(config, audio);
    int count = 0;
    while (const auto expected = loader.next()) {
        const auto chunk = stream.nextChunk();
        ASSERT_TRUE(chunk) << "chunk " << count;
        EXPECT_EQ(chunk->melLength, expected->chunkLength) << count;
        EXPECT_EQ(chunk->leftOffset, expected->leftOffset) << count;
        EXPECT_EQ(chunk->rightOffset, expected->rightOffset) << count;
        expectNear(chunk->mel, expected->chunkFeatures, "chunk " + std::to_string(count));
        // Without this call nextChunk would keep returning the same chunk while the loader moves
        // on.
        stream.consume(*chunk);
        ++count;
    }
    EXPECT_EQ(count, loader.numChunks());
    EXPECT_FALSE(stream.nextChunk());
}

TEST(SortformerStreamingFrontEnd, RefusesAudioAfterClosingWithOneWarning) {
    auto logs = std::make_shared<platform::log::MemoryLogSink>();
    // The sink is swapped for the whole process and put back further down. The checks in between
    // are EXPECTs, which don't return early, so a failing one can't leave the swapped sink in
    // place.
    const auto previous = platform::log::setSink(logs);
    auto stream = frontEnd();
    stream.close();
    EXPECT_TRUE(stream.isClosed());
    EXPECT_EQ(stream.melFramesEmitted(), 0);
    const std::vector<float> audio(16000, 0.1f);
    EXPECT_FALSE(stream.appendAudio(audio));
    EXPECT_FALSE(stream.appendAudio(audio));
    EXPECT_EQ(stream.realSamplesReceived(), 0);
    EXPECT_EQ(stream.melFramesEmitted(), 0);
    stream.reset();
    EXPECT_TRUE(stream.appendAudio(audio));
    // The same 99 frames as from a fresh stream: reset() reopens the input and nothing of the
    // closed session remains.
    EXPECT_EQ(stream.melFramesEmitted(), 99);
    platform::log::setSink(previous);
    int warnings = 0;
    for (const auto& entry : logs->entries()) {
        // The comparison adds 0 or 1. Two appends were refused, yet the total must be 1.
        warnings += entry.message == "Audio added after finalizeSession is ignored; call reset() to start a new session";
    }
    EXPECT_EQ(warnings, 1);

    EXPECT_TRUE(SortformerStreamingFrontEnd::normalizeSamples({}, 44100).empty());
    // 4,410 samples at 44.1 kHz last 0.1 s, which is 1,600 samples at 16 kHz; input already at 16
    // kHz keeps its length.
    EXPECT_EQ(SortformerStreamingFrontEnd::normalizeSamples(std::vector<float>(4410, 0.1f), 44100).size(), 1600u);
    EXPECT_EQ(SortformerStreamingFrontEnd::normalizeSamples(std::vector<float>(5, 0.1f), 16000).size(), 5u);
}

}  // namespace
}  // namespace sonavox
