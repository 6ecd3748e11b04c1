/*
 * Checks that mel chunks cut from audio arriving in pieces match those cut from the whole
 * recording at once. One helper feeds a streaming front end, drains it after each piece and
 * flushes it at the end; another computes the full spectrogram and hands it to the feature loader.
 * The tests compare both results chunk by chunk, pin the frame counts before and after a flush,
 * and check the loader's windows on numbered frames. Asking with true is what releases frames
 * still short of right context.
 */
#include "Sonavox/Diarizer/Nemotron3/Nemotron3StreamingFrontend.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "Sonavox/Diarizer/Nemotron3/Nemotron3FeatureLoader.hpp"
#include "tests/support/CodedSpeakers.hpp"

namespace sonavox {
namespace {

// Features lie flat, one frame after another, so frame f starts at index f * bands.
constexpr std::int64_t bands = Nemotron3Config::melFeatures;

std::vector<float> codedAudio(double seconds) {
    testsupport::CodedSpeakers speakers;
    // Tests hard-code frame counts that follow from this length: 1.0 s gives 101 frames after a
    // flush and 4.37 s gives 438.
    speakers.turn(1, 0.0, seconds * 0.6).turn(3, seconds * 0.4, seconds).length(seconds);
    return speakers.samples();
}

bool zeroFrom(const std::vector<float>& values, std::int64_t frame) {
    return std::all_of(values.begin() + frame * bands, values.end(), [](float v) { return v == 0; });
}

// Every chunk of a stream fed in pieces of `piece` samples, asking after each
// piece, then flushed.
std::vector<Nemotron3MelChunk> streamedChunks(const Nemotron3Config& config, std::span<const float> audio,
                                              std::size_t piece, std::size_t* mostSamples = nullptr) {
    // The piece size must be above zero, or the loop below would not advance. The check inside is
    // an EXPECT because gtest's ASSERT macros need a function that returns void.
    Nemotron3StreamingFrontend frontend(config);
    std::vector<Nemotron3MelChunk> chunks;
    for (std::size_t at = 0; at < audio.size(); at += piece) {
        frontend.appendAudio(audio.subspan(at, std::min(piece, audio.size() - at)));
        while (auto chunk = frontend.nextChunk(false)) chunks.push_back(std::move(*chunk));
        if (mostSamples) *mostSamples = std::max(*mostSamples, frontend.retainedSamples());
        // What is left: at most the frames of a chunk, waiting for their core and
        // right context.
        EXPECT_LE(frontend.retainedMelValues(), static_cast<std::size_t>(config.chunkMelFrames() * bands));
    }
    while (auto chunk = frontend.nextChunk(true)) chunks.push_back(std::move(*chunk));
    return chunks;
}

// The loader's chunks over the whole recording's mel, pre-emphasis inside the
// engine.
std::vector<Nemotron3MelChunk> wholeRecordingChunks(const Nemotron3Config& config, std::span<const float> audio) {
    auto mel = Nemotron3StreamingFrontend::melSpectrogram(Nemotron3StreamingFrontend::preemph);
    auto features = mel.computeFlatTransposed(audio, 0, AudioMelSpectrogram::PaddingMode::center);
    // Read before the mel is moved into the loader. Empty audio counts as no frames, whatever
    // length the spectrogram reports.
    const std::int64_t frames = audio.empty() ? 0 : features.melLength;
    Nemotron3FeatureLoader loader(config, std::move(features.mel), frames, frames);
    std::vector<Nemotron3MelChunk> chunks;
    while (auto chunk = loader.next()) chunks.push_back(std::move(*chunk));
    return chunks;
}

TEST(Nemotron3StreamingFrontend, FlushesTheFastPresetsSecondInTwoChunks) {
    Nemotron3StreamingFrontend frontend(Nemotron3Config::fast());  // core 72, right 32, no left
    EXPECT_FALSE(frontend.nextChunk(false));
    EXPECT_FALSE(frontend.nextChunk(true));

    const auto audio = codedAudio(1.0);
    frontend.appendAudio(audio);
    // A first chunk needs 72 + 32 = 104 frames, but 99 have a complete window: frame t reaches 256
    // samples past 160 * t, so frame 98 ends at 15936 of the 16000 samples and frame 99 would need
    // 16096.
    EXPECT_FALSE(frontend.nextChunk(false));
    EXPECT_EQ(frontend.melFramesComputed(), 99);
    const auto first = frontend.nextChunk(true);
    ASSERT_TRUE(first);
    // The flush adds the frames at the end: (16000 + 112) / 160 + 1 = 101. The core takes 72,
    // which leaves 29 of the 32 frames of right context.
    EXPECT_EQ(frontend.melFramesComputed(), 101);
    EXPECT_EQ(first->features.size(), 104u * bands);
    EXPECT_EQ(first->length, 101);
    EXPECT_EQ(first->leftOffset, 0);
    EXPECT_EQ(first->rightOffset, 29);
    EXPECT_TRUE(zeroFrom(first->features, 101));
    const auto second = frontend.nextChunk(true);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->length, 29);
    EXPECT_EQ(second->leftOffset, 0);
    EXPECT_EQ(second->rightOffset, 0);
    // The second core is the first chunk's right context, so frames 72 to 100 must come back
    // unchanged.
    EXPECT_EQ(std::vector<float>(second->features.begin(), second->features.begin() + 29 * bands),
              std::vector<float>(first->features.begin() + 72 * bands, first->features.begin() + 101 * bands));
    EXPECT_TRUE(zeroFrom(second->features, 29));
    EXPECT_FALSE(frontend.nextChunk(true));
    EXPECT_FALSE(frontend.nextChunk(false));

    // 255 samples: no frame's window is complete; the flush gives (255 + 112) /
    // 160 + 1 frames.
    frontend.reset();
    frontend.appendAudio(std::span(audio).first(255));
    EXPECT_FALSE(frontend.nextChunk(false));
    EXPECT_EQ(frontend.melFramesComputed(), 0);
    const auto tail = frontend.nextChunk(true);
    ASSERT_TRUE(tail);
    EXPECT_EQ(frontend.melFramesComputed(), 3);
    EXPECT_EQ(tail->length, 3);
    // The reset restarts this count; otherwise the 16000 samples of the first stream would be in
    // it.
    EXPECT_EQ(frontend.samplesReceived(), 255);
}

// Pre-emphasis, dropped history and flushing as one whole-recording computation
// would give them.
TEST(Nemotron3StreamingFrontend, StreamedChunksEqualTheWholeRecordingsChunks) {
    const auto audio = codedAudio(4.37);
    const Nemotron3Config withLeft(9, 2, 4, 40, 264, 40, "Nemotron3Diarizer_test.mlmodelc", false);
    for (const auto* config : {&Nemotron3Config::fast(), &withLeft}) {
        const auto expected = wholeRecordingChunks(*config, audio);
        ASSERT_EQ(expected.size(), 7u);  // 438 frames in cores of 72
        for (const std::size_t piece :
             {std::size_t{1}, std::size_t{7}, std::size_t{160}, std::size_t{1601}, audio.size()}) {
            std::size_t mostSamples = 0;
            const auto chunks = streamedChunks(*config, audio, piece, &mostSamples);
            // The next frame's window and the sample before it, and never more.
            EXPECT_LE(mostSamples, 512u);
            ASSERT_EQ(chunks.size(), expected.size()) << "pieces of " << piece;
            for (std::size_t c = 0; c < chunks.size(); ++c) {
                const auto& got = chunks[c];
                const auto& want = expected[c];
                ASSERT_EQ(got.length, want.length) << "chunk " << c;
                ASSERT_EQ(got.leftOffset, want.leftOffset) << "chunk " << c;
                ASSERT_EQ(got.rightOffset, want.rightOffset) << "chunk " << c;
                ASSERT_EQ(got.features.size(), want.features.size());
                for (std::size_t v = 0; v < got.features.size(); ++v) {
                    ASSERT_NEAR(got.features[v], want.features[v], 2e-3f * std::max(1.0f, std::abs(want.features[v])))
                        << "pieces of " << piece << ", chunk " << c << ", value " << v;
                }
            }
        }
        // Before the second core lie 72 frames, enough for the full left context: 16 frames for
        // withLeft, none for the fast preset.
        EXPECT_EQ(expected[1].leftOffset, config->chunkLeftContext * 8);
    }
    // The first sample enters unchanged: a stream starting with an impulse
    // differs from silence.
    std::vector<float> impulse(4000, 0.0f);
    impulse[0] = 1.0f;
    const auto withImpulse = streamedChunks(Nemotron3Config::fast(), impulse, 100);
    const auto expected = wholeRecordingChunks(Nemotron3Config::fast(), impulse);
    ASSERT_EQ(withImpulse.size(), expected.size());
    EXPECT_NEAR(withImpulse[0].features[0], expected[0].features[0], 1e-3f);
    // Agreement alone would also hold if both sides lost the impulse. The log is about -16.6, so
    // the value has to rise above -15.6.
    EXPECT_GT(withImpulse[0].features[0], std::log(5.9604645e-08f) + 1);
}

TEST(Nemotron3FeatureLoader, CutsEveryFrameIntoOneChunksCore) {
    struct Case {
        std::int64_t chunkLeftContext, featSeqLength;
        std::vector<std::array<std::int64_t, 3>> chunks;  // length, left offset, right offset
    };
    // With 100 frames counted, the second chunk has 100 - 72 = 28, and the third, whose core
    // starts at 144, still comes with length 0. With a left context of 2, windows start 16 frames
    // before the core: 16 + 72 + 6 = 94, then 16 + 6 = 22.
    const std::vector<Case> cases = {
        {0, 150, {{104, 0, 32}, {78, 0, 6}, {6, 0, 0}}},
        {0, 100, {{100, 0, 32}, {28, 0, 6}, {0, 0, 0}}},  // lengths count only
                                                          // frames before 100
        {2, 150, {{104, 0, 32}, {94, 16, 6}, {22, 16, 0}}},
    };
    for (const auto& c : cases) {
        const Nemotron3Config config(9, c.chunkLeftContext, 4, 40, 264, 40, "Nemotron3Diarizer_fast.mlmodelc", false);
        std::vector<float> features(150 * bands);
        // Integer division gives the frame number; adding 1 keeps frame 0 apart from the zero
        // padding.
        for (std::size_t v = 0; v < features.size(); ++v) features[v] = static_cast<float>(v / bands) + 1;
        Nemotron3FeatureLoader loader(config, features, 150, c.featSeqLength);
        std::vector<std::int64_t> cores;
        for (const auto& expected : c.chunks) {
            const auto chunk = loader.next();
            ASSERT_TRUE(chunk);
            EXPECT_EQ((std::array<std::int64_t, 3>{chunk->length, chunk->leftOffset, chunk->rightOffset}), expected);
            ASSERT_EQ(chunk->features.size(), static_cast<std::size_t>(config.chunkMelFrames() * bands));
            // Frames carry their number + 1: the core starts after the left offset;
            // zeros after the window.
            cores.push_back(static_cast<std::int64_t>(chunk->features[chunk->leftOffset * bands]) - 1);
            // The call to next() has already moved startFeat to the end of this core, so the
            // difference is the core's size: 72, 72, then 150 - 144 = 6. The window can be longer
            // than the chunk's length, as with 104 frames against 100.
            const auto windowFrames = chunk->leftOffset + (loader.startFeat - cores.back()) + chunk->rightOffset;
            EXPECT_TRUE(zeroFrom(chunk->features, windowFrames));
            EXPECT_NE(chunk->features[(windowFrames - 1) * bands], 0.0f);
        }
        EXPECT_EQ(cores, (std::vector<std::int64_t>{0, 72, 144}));
        EXPECT_FALSE(loader.next());
    }
}

}  // namespace
}  // namespace sonavox
