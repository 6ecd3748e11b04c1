#include "Sonavox/Diarizer/Sortformer/SortformerStateUpdater.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "Sonavox/Diarizer/Sortformer/SortformerError.hpp"
#include "tests/support/CommandOutput.hpp"
#include "tests/support/TestData.hpp"

namespace sonavox {
namespace {

constexpr std::int64_t S = SortformerConfig::numSpeakers;
constexpr std::int64_t D = SortformerConfig::preEncoderDims;

// `frames` embedding frames whose first value is first, first + 1, ...
std::vector<float> embeddings(std::int64_t frames, float first) {
    std::vector<float> values(static_cast<std::size_t>(frames * D), 0.0f);
    for (std::int64_t f = 0; f < frames; ++f) values[f * D] = first + static_cast<float>(f);
    return values;
}

// Predictions whose every value tells its frame: row r holds r / 1000 + speaker / 10000.
std::vector<float> predictions(std::int64_t rows) {
    std::vector<float> values(static_cast<std::size_t>(rows * S));
    for (std::int64_t r = 0; r < rows; ++r) {
        for (std::int64_t s = 0; s < S; ++s) values[r * S + s] = static_cast<float>(r) / 1000 + static_cast<float>(s) / 10000;
    }
    return values;
}

std::string errorText(const std::function<void()>& run) {
    try {
        run();
    } catch (const SortformerError& error) {
        return error.what();
    }
    return "no error";
}

TEST(SortformerStateUpdater, FillsTheFifoAndMovesItsHeadIntoTheCache) {
    const auto config = SortformerConfig::default_();
    const SortformerStateUpdater updater(config);
    SortformerStreamingState state(config);
    std::vector<std::int64_t> fifoLengths;
    for (int chunk = 0; chunk < 7; ++chunk) {
        const auto rows = state.spkcacheLength + state.fifoLength + 14;
        const auto preds = predictions(rows);
        const auto result = updater.streamingUpdate(state, embeddings(14, 100.0f * chunk), preds, 1, 7);
        fifoLengths.push_back(state.fifoLength);
        EXPECT_EQ(result.confirmedFrameCount(), 6);
        EXPECT_EQ(result.tentativeFrameCount(), 7);
        // Confirmed: the core rows after cache, FIFO and left context; tentative: the 7 after them.
        const auto firstCore = rows - 13;
        EXPECT_EQ(result.confirmed.front(), preds[firstCore * S]) << "chunk " << chunk;
        EXPECT_EQ(result.tentative.front(), preds[(firstCore + 6) * S]);
        EXPECT_EQ(result.tentative.size(), 28u);
    }
    EXPECT_EQ(fifoLengths, (std::vector<std::int64_t>{6, 12, 18, 24, 30, 36, 11}));
    EXPECT_EQ(state.spkcacheLength, 31);
    EXPECT_FALSE(state.spkcachePreds);
    // The cache holds the FIFO's oldest 31 frames: chunk c's core frames carry 100c + 1 ... 100c + 6.
    EXPECT_EQ(state.spkcache[0], 1.0f);
    EXPECT_EQ(state.spkcache[6 * D], 101.0f);
    EXPECT_EQ(state.fifo[0], 502.0f);
    EXPECT_EQ(state.fifo.size(), static_cast<std::size_t>(11 * D));
    ASSERT_TRUE(state.fifoPreds);
    EXPECT_EQ(state.fifoPreds->size(), static_cast<std::size_t>(11 * S));
}

TEST(SortformerStateUpdater, RefusesShortInputsAndKeepsTheState) {
    const auto config = SortformerConfig::default_();
    const SortformerStateUpdater updater(config);
    SortformerStreamingState state(config);
    // An empty FIFO reads no FIFO predictions: exactly 14 rows are enough.
    auto oneShort = predictions(14);
    oneShort.pop_back();
    EXPECT_EQ(errorText([&] { updater.streamingUpdate(state, embeddings(14, 0), oneShort, 1, 7); }),
              "Insufficient preds length: Not enough predictions for tentative predictions in streaming update: 56 > 55");
    EXPECT_EQ(errorText([&] { updater.streamingUpdate(state, embeddings(14, 0), predictions(6), 1, 7); }),
              "Insufficient preds length: Not enough predictions for chunk in streaming update: 28 > 24");
    EXPECT_EQ(errorText([&] { updater.streamingUpdate(state, embeddings(7, 0), predictions(14), 1, 7); }),
              "Insufficient chunk length: Chunk of 7 frames is shorter than its context of 8");
    EXPECT_EQ(state.fifoLength, 0);
    EXPECT_FALSE(state.fifoPreds);
    updater.streamingUpdate(state, embeddings(14, 0), predictions(14), 1, 7);
    ASSERT_EQ(state.fifoLength, 6);

    // With a FIFO, its predictions are refreshed first, even when the chunk then fails.
    EXPECT_EQ(errorText([&] { updater.streamingUpdate(state, embeddings(14, 0), predictions(5), 1, 7); }),
              "Insufficient preds length: Not enough predictions for FIFO in streaming update: 24 > 20");
    const auto fresh = predictions(10);
    EXPECT_EQ(errorText([&] { updater.streamingUpdate(state, embeddings(14, 0), fresh, 1, 7); }),
              "Insufficient preds length: Not enough predictions for chunk in streaming update: 52 > 40");
    EXPECT_EQ(*state.fifoPreds, std::vector<float>(fresh.begin(), fresh.begin() + 24));
    EXPECT_EQ(state.fifoLength, 6);
    EXPECT_EQ(state.fifo.size(), static_cast<std::size_t>(6 * D));
}

TEST(SortformerStateUpdater, AveragesStrictlySilentFramesAndPopsAWholeShortFifo) {
    auto config = SortformerConfig::default_();
    config.fifoLen = 4;
    config.spkcacheUpdatePeriod = 10;  // more than the FIFO holds: all of it moves
    const SortformerStateUpdater updater(config);
    SortformerStreamingState state(config);
    // Core frame sums: 0.1 (silent), 0.2 (exactly the threshold), 0.05 (silent), 0.8.
    std::vector<float> preds(static_cast<std::size_t>(6 * S), 0.0f);
    preds[1 * S] = 0.1f;
    preds[2 * S] = 0.1f;
    preds[2 * S + 1] = 0.1f;
    preds[3 * S + 2] = 0.05f;
    preds[4 * S + 3] = 0.8f;
    auto chunk = embeddings(6, 10);  // core frames 11, 12, 13, 14
    updater.streamingUpdate(state, chunk, preds, 1, 1);
    EXPECT_EQ(state.fifoLength, 4);
    const auto again = predictions(4 + 3);
    updater.streamingUpdate(state, embeddings(3, 50), again, 1, 1);
    // FIFO of 5 > 4: all 5 move; their predictions are the refreshed ones then the new core row.
    EXPECT_EQ(state.fifoLength, 0);
    EXPECT_EQ(state.spkcacheLength, 5);
    // The refreshed FIFO rows and the new core row all sum far below 0.2: all five are silent.
    EXPECT_EQ(state.silenceFrameCount, 5);
    EXPECT_FLOAT_EQ(state.meanSilenceEmbedding[0], (11 + 12 + 13 + 14 + 51) / 5.0f);

    // Silence decided on the predictions as given: a fresh state with a threshold case.
    SortformerStreamingState exact(config);
    std::vector<float> edge(static_cast<std::size_t>(7 * S), 0.0f);
    for (std::int64_t r = 1; r <= 5; ++r) edge[r * S] = r == 3 ? 0.2f : 0.5f;  // only row 3 sums to exactly 0.2
    updater.streamingUpdate(exact, embeddings(7, 0), edge, 1, 1);
    EXPECT_EQ(exact.silenceFrameCount, 0);
    edge[3 * S] = 0.19f;
    SortformerStreamingState below(config);
    updater.streamingUpdate(below, embeddings(7, 0), edge, 1, 1);
    EXPECT_EQ(below.silenceFrameCount, 1);
    EXPECT_EQ(below.meanSilenceEmbedding[0], 3.0f);
}

// Compression against a numpy reference of the scoring rules: the same frame in every slot.
TEST(SortformerStateUpdater, CompressesTheCacheAsTheReferenceScoresIt) {
    const auto script = testsupport::sourceFolder() / "tests/Sonavox/Diarizer/Sortformer/spkcache_reference.py";
    const auto cases = nlohmann::json::parse(testsupport::commandOutput({"/usr/bin/python3", script.string()}));
    ASSERT_FALSE(cases.empty());
    const auto config = SortformerConfig::default_();
    const SortformerStateUpdater updater(config);
    int trial = 0;
    for (const auto& test : cases) {
        const auto cachePreds = test["preds"].get<std::vector<float>>();  // 219 frames: 188 cached, 31 popped
        const auto kept = test["kept"].get<std::vector<std::int64_t>>();
        SortformerStreamingState state(config);
        state.spkcache = embeddings(188, 0);
        state.spkcacheLength = 188;
        state.spkcachePreds = std::vector<float>(cachePreds.begin(), cachePreds.begin() + 188 * S);
        state.fifo = embeddings(40, 188);
        state.fifoLength = 40;
        state.meanSilenceEmbedding.assign(D, -1.0f);
        state.silenceFrameCount = 1000000000;
        // The model's predictions: the cache rows (ignored, the cache has its own), FIFO rows
        // whose first 31 are the popped frames', then the chunk.
        std::vector<float> preds(static_cast<std::size_t>((188 + 40 + 14) * S), 0.9f);
        std::copy(cachePreds.begin() + 188 * S, cachePreds.end(), preds.begin() + 188 * S);
        updater.streamingUpdate(state, embeddings(14, 1000), preds, 1, 7);

        ASSERT_EQ(state.spkcacheLength, 188);
        ASSERT_EQ(state.spkcache.size(), static_cast<std::size_t>(188 * D));
        ASSERT_TRUE(state.spkcachePreds);
        ASSERT_EQ(state.spkcachePreds->size(), static_cast<std::size_t>(188 * S));
        ASSERT_EQ(kept.size(), 188u);
        for (std::size_t slot = 0; slot < kept.size(); ++slot) {
            const float first = state.spkcache[slot * D];
            const std::int64_t frame = first < 0 ? -1 : std::lround(first);
            ASSERT_EQ(frame, kept[slot]) << "trial " << trial << ", slot " << slot;
            if (frame >= 0) {
                EXPECT_EQ((*state.spkcachePreds)[slot * S], cachePreds[static_cast<std::size_t>(frame * S)]);
            } else {
                EXPECT_EQ((*state.spkcachePreds)[slot * S], 0.0f);
            }
        }
        ++trial;
    }
}

TEST(SortformerTypes, ErrorTextsStateAndResultCounts) {
    EXPECT_STREQ(SortformerError::invalidState("").what(), "Invalid state: ");
    EXPECT_STREQ(SortformerError::notInitialized().what(), "Sortformer diarizer not initialized. Call initialize() first.");
    EXPECT_STREQ(SortformerError::modelLoadFailed("x").what(), "Failed to load Sortformer model: x");
    EXPECT_STREQ(SortformerError::invalidAudioData().what(), "Invalid audio data provided.");
    SortformerStreamingState state(SortformerConfig::default_());
    EXPECT_EQ(state.meanSilenceEmbedding, std::vector<float>(512, 0.0f));
    EXPECT_GE(state.spkcache.capacity(), static_cast<std::size_t>((188 + 31) * 512));
    state.cleanup();
    EXPECT_TRUE(state.meanSilenceEmbedding.empty());
    const StreamingUpdateResult result{std::vector<float>(12), std::vector<float>(9), 4};
    EXPECT_EQ(result.confirmedFrameCount(), 3);
    EXPECT_EQ(result.tentativeFrameCount(), 2);
    const auto sigmoid = SortformerStateUpdater::applySigmoid(std::vector<float>{0, std::log(3.0f)});
    EXPECT_EQ(sigmoid[0], 0.5f);
    EXPECT_FLOAT_EQ(sigmoid[1], 0.75f);
}

}  // namespace
}  // namespace sonavox
