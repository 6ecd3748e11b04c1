/*
 * Checks how Nemotron3StateUpdater moves embedding frames and their predictions from a chunk
 * through the FIFO into the speaker cache, and which probabilities it returns for the chunk.
 * Frames are tracked by ids: the first value of an embedding names its frame, and a prediction row
 * holds its own row number, so expected contents can be written as plain number ranges. Each
 * update reads rows in the order cache, FIFO, chunk and changes the state passed to it, so later
 * steps rely on the lengths left by earlier ones. Compression of a full cache is compared with an
 * external reference script, and refused inputs must leave the state as it was.
 */
#include "Sonavox/Diarizer/Nemotron3/Nemotron3StateUpdater.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "Sonavox/Diarizer/Nemotron3/Nemotron3Error.hpp"
#include "tests/support/CommandOutput.hpp"
#include "tests/support/TestData.hpp"

namespace sonavox {
namespace {

// Row widths of the flat arrays: prediction row r starts at r * S, embedding frame f at f * D.
constexpr std::int64_t S = Nemotron3Config::numSpeakers;
constexpr std::int64_t D = Nemotron3Config::preEncoderDims;
// High-resolution rows per frame, so one frame has U * S values there.
constexpr std::int64_t U = Nemotron3Config::upsampleFactor;

// Filled with -1 so that a silence frame placed in the cache reads as id -1, apart from the real
// ids, which start at 0.
const std::vector<float> silence(D, -1.0f);

// `frames` embedding frames whose first value is first, first + 1, ...
std::vector<float> embeddings(std::int64_t frames, float first) {
    std::vector<float> values(static_cast<std::size_t>(frames * D), 0.0f);
    // Only the first value of a frame is set, which is what `ids` reads back.
    for (std::int64_t f = 0; f < frames; ++f) values[f * D] = first + static_cast<float>(f);
    return values;
}

// `rows` rows of `width` values telling their row: row r holds r + call / 1000.
std::vector<float> rowsOf(std::int64_t rows, std::int64_t width, float call = 0) {
    std::vector<float> values(static_cast<std::size_t>(rows * width));
    for (std::int64_t r = 0; r < rows; ++r) {
        // The whole number tells the row and the thousandths the call: row 39 of call 4 holds
        // 39.004.
        std::fill_n(values.begin() + r * width, width, static_cast<float>(r) + call / 1000);
    }
    return values;
}

// Frame ids of the first `frames` frames of an embedding array (first value of
// each frame).
std::vector<float> ids(const std::vector<float>& values, std::int64_t frames) {
    std::vector<float> result;
    for (std::int64_t f = 0; f < frames; ++f) result.push_back(values[f * D]);
    return result;
}

std::vector<float> range(float first, std::int64_t count) {
    std::vector<float> values;
    for (std::int64_t i = 0; i < count; ++i) values.push_back(first + static_cast<float>(i));
    return values;
}

// The arrays keep their full size, so what lies past the used length must be checked for
// leftovers; from 0 it covers the whole array.
bool zeroFrom(const std::vector<float>& values, std::int64_t from) {
    return std::all_of(values.begin() + from, values.end(), [](float v) { return v == 0; });
}

TEST(Nemotron3StateUpdater, MovesTheValidFramesThroughTheFifoIntoTheCache) {
    const auto& config = Nemotron3Config::fast();  // 13-frame window of 9 core + 4
                                                   // right; FIFO 40, period 40
    Nemotron3StateUpdater updater(config, silence);
    Nemotron3StreamingState state(config);
    std::vector<std::int64_t> fifoLengths;
    // Four chunks of 9 valid frames bring the FIFO to 36. The fifth makes 45, above the capacity
    // of 40, so the oldest 40 move to the cache and 5 stay.
    for (int chunk = 0; chunk < 5; ++chunk) {
        const auto rows = state.spkcacheLength + state.fifoLength + 13;
        const auto highRes = rowsOf(rows, U * S, chunk);
        // 13 frames of audio: more than the core, so 9 valid frames.
        const auto result =
            updater.update(state, embeddings(13, 100.0f * chunk), 13, rowsOf(rows, S, chunk), highRes, 0, 4);
        fifoLengths.push_back(state.fifoLength);
        EXPECT_EQ(result.frameCount, 72);
        EXPECT_EQ(result.numSpeakers, S);
        // The chunk's rows are the last 13, and the left context is 0, so the returned
        // probabilities start at their first row and cover 9 x 8 = 72 rows.
        const auto first = highRes.begin() + (rows - 13) * U * S;
        EXPECT_EQ(result.probabilities, std::vector<float>(first, first + 72 * S)) << "chunk " << chunk;
    }
    EXPECT_EQ(fifoLengths, (std::vector<std::int64_t>{9, 18, 27, 36, 5}));
    // The 40 frames moved are the four whole chunks, 36 frames, and the first 4 of the fifth,
    // oldest first.
    auto cached = range(0, 9);
    for (float c : {100.0f, 200.0f, 300.0f}) {
        const auto more = range(c, 9);
        cached.insert(cached.end(), more.begin(), more.end());
    }
    const auto head = range(400, 4);
    cached.insert(cached.end(), head.begin(), head.end());
    EXPECT_EQ(state.spkcacheLength, 40);
    EXPECT_EQ(ids(state.spkcache, 40), cached);
    EXPECT_EQ(ids(state.fifo, 5), range(404, 5));
    // The popped frames carry the last call's predictions of the FIFO rows: row r
    // of that call.
    EXPECT_EQ(state.spkcachePreds[0], 0.004f);
    // The cache was empty in that call, so FIFO row 39 was prediction row 39: 36 frames held
    // before, then the chunk's fourth.
    EXPECT_EQ(state.spkcachePreds[39 * S], 39.004f);
    EXPECT_EQ(state.fifoPreds[0],
              40.004f);  // the chunk's row 4 after 36 FIFO rows
    // 40 frames are well below the cache's capacity of 264, so they are appended without
    // compression.
    EXPECT_FALSE(state.spkcacheCompressed);
    EXPECT_EQ(state.spkcache.size(), static_cast<std::size_t>(264 * D));
    EXPECT_EQ(state.fifo.size(), static_cast<std::size_t>(40 * D));
    EXPECT_TRUE(zeroFrom(state.fifo, 5 * D));
    EXPECT_TRUE(zeroFrom(state.fifoPreds, 5 * S));
    EXPECT_TRUE(zeroFrom(state.spkcache, 40 * D));

    // A chunk without audio moves the whole FIFO into the cache.
    const auto rows = state.spkcacheLength + state.fifoLength + 13;
    // The chunk's embeddings are numbered from 900 so that a frame taken from it by mistake would
    // show; the last cached id must stay 408.
    const auto none = updater.update(state, embeddings(13, 900), 0, rowsOf(rows, S), rowsOf(rows, U * S), 0, 4);
    EXPECT_EQ(none.frameCount, 0);
    EXPECT_TRUE(none.probabilities.empty());
    EXPECT_EQ(state.fifoLength, 0);
    EXPECT_EQ(state.spkcacheLength, 45);
    EXPECT_EQ(ids(state.spkcache, 45).back(), 408.0f);
    EXPECT_TRUE(zeroFrom(state.fifo, 0));
    EXPECT_TRUE(zeroFrom(state.fifoPreds, 0));
}

// The valid frames are those with audio past the left context, at least 0 and at most the window
// less both contexts. With 7 frames of audio and a left context of 2 that is 5; with 20 it is 15 -
// 2 - 4 = 9.
TEST(Nemotron3StateUpdater, ValidFramesFollowTheAudioInTheWindow) {
    // Window of 2 left, 9 core and 4 right frames.
    const Nemotron3Config config(9, 2, 4, 40, 264, 40, "Nemotron3Diarizer_test.mlmodelc", false);
    Nemotron3StateUpdater updater(config, silence);
    struct Case {
        // Frames with audio, left context, right context and the number of valid frames expected.
        std::int64_t encLength, lc, rc, valid;
    };
    // Audio that ends within the left context gives nothing. The last two cases drop a context, as
    // at the ends of a stream, and the core grows to 11 and 15 frames.
    for (const auto& c : std::vector<Case>{{0, 2, 4, 0},
                                           {1, 2, 4, 0},
                                           {2, 2, 4, 0},
                                           {7, 2, 4, 5},
                                           {11, 2, 4, 9},
                                           {20, 2, 4, 9},
                                           {20, 0, 4, 11},
                                           {20, 0, 0, 15}}) {
        Nemotron3StreamingState state(config);
        const auto result =
            updater.update(state, embeddings(15, 0), c.encLength, rowsOf(15, S), rowsOf(15, U * S), c.lc, c.rc);
        EXPECT_EQ(result.frameCount, c.valid * U) << c.encLength << " frames, lc " << c.lc << ", rc " << c.rc;
        // Cache and FIFO are empty, so prediction rows are window rows, and the first one returned
        // is the one just after the left context.
        if (c.valid > 0) EXPECT_EQ(result.probabilities.front(), static_cast<float>(c.lc));
        const auto expectedFifo = c.valid > 40 - 1 ? 0 : c.valid;
        EXPECT_EQ(state.fifoLength, expectedFifo);
        if (c.valid > 0) EXPECT_EQ(state.fifo[0], static_cast<float>(c.lc));
    }

    // A FIFO of 264 with period 222 reaching 265 frames pops 222 and keeps 43.
    const auto& low = Nemotron3Config::low();
    Nemotron3StateUpdater lowUpdater(low, silence);
    Nemotron3StreamingState state(low);
    const auto held = embeddings(256, 0);
    std::copy(held.begin(), held.end(), state.fifo.begin());
    // The FIFO is filled by hand with ids 0 to 255; 9 more valid frames take it to 265, one above
    // its capacity.
    state.fifoLength = 256;
    lowUpdater.update(state, embeddings(13, 1000), 13, rowsOf(256 + 13, S), rowsOf(256 + 13, U * S), 0, 4);
    EXPECT_EQ(state.fifoLength, 43);
    EXPECT_EQ(state.spkcacheLength, 222);
    // Of the 43 frames left, 34 are the old ones from 222 to 255 and 9 are the new ones from 1000
    // to 1008.
    EXPECT_EQ(ids(state.fifo, 43).front(), 222.0f);
    EXPECT_EQ(ids(state.fifo, 43).back(), 1008.0f);
}

// Two compressions against a numpy reference of the scoring rules: the first
// scores the cache with the model's predictions for it, the second with the
// stored ones.
TEST(Nemotron3StateUpdater, CompressesTheCacheAsTheReferenceScoresIt) {
    const auto script = testsupport::sourceFolder() / "tests/Sonavox/Diarizer/Sortformer/spkcache_reference.py";
    const auto cases =
        nlohmann::json::parse(testsupport::commandOutput({"/usr/bin/python3", script.string(), "nemotron3"}));
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(cases.empty());
    int trial = 0;
    for (const auto& test : cases) {
        // A copy, since the boost is changed for each case.
        auto config = Nemotron3Config::fast();
        config.scoresBoostLatest = test["latest"].get<float>();
        Nemotron3StateUpdater updater(config, silence);
        const auto first = test["first"].get<std::vector<float>>();  // 304 frames: 264 cached, 40 popped
        const auto popped = test["popped"].get<std::vector<float>>();
        // The ids are stored as floats; rounding gives integers that compare exactly with the
        // reference's slots, with -1 for silence.
        const auto slotIds = [&](const Nemotron3StreamingState& state) {
            std::vector<std::int64_t> result;
            for (const float id : ids(state.spkcache, 264)) result.push_back(std::lround(id));
            return result;
        };

        Nemotron3StreamingState state(config);
        // Cache ids 0 to 263 and FIFO ids 264 to 303 make each id equal to its frame's row in
        // `first`, which the check of the stored predictions relies on.
        const auto cached = embeddings(264, 0);
        std::copy(cached.begin(), cached.end(), state.spkcache.begin());
        state.spkcacheLength = 264;
        std::fill(state.spkcachePreds.begin(), state.spkcachePreds.end(),
                  0.99f);  // not read before compressing
        const auto fifo = embeddings(40, 264);
        std::copy(fifo.begin(), fifo.end(), state.fifo.begin());
        state.fifoLength = 40;
        std::vector<float> preds(first);
        // The rows of the 13-frame window follow the 304 reference rows; they are not among the
        // frames being compressed.
        preds.resize(static_cast<std::size_t>((264 + 40 + 13) * S), 0.9f);
        // 40 held and 9 new frames exceed the FIFO's capacity, so 40 move out. The cache would
        // then hold 304 frames and is compressed back to 264.
        updater.update(state, embeddings(13, 1000), 13, preds, rowsOf(264 + 40 + 13, U * S), 0, 4);
        ASSERT_TRUE(state.spkcacheCompressed);
        ASSERT_EQ(state.spkcacheLength, 264);
        ASSERT_EQ(state.spkcache.size(), static_cast<std::size_t>(264 * D));
        ASSERT_EQ(state.spkcachePreds.size(), static_cast<std::size_t>(264 * S));
        ASSERT_EQ(slotIds(state), test["kept"].get<std::vector<std::int64_t>>()) << "trial " << trial;
        for (std::int64_t slot = 0; slot < 264; ++slot) {
            const auto frame = std::lround(state.spkcache[slot * D]);
            // A kept frame must bring along its own prediction, looked up by id for speaker 1; a
            // silence slot has predictions of 0.
            const float expected = frame < 0 ? 0.0f : first[static_cast<std::size_t>(frame * S + 1)];
            ASSERT_EQ(state.spkcachePreds[slot * S + 1], expected) << "slot " << slot;
        }

        // The FIFO holds 9 frames (1000..1008); 32 more make 41 > 40 and pop 40
        // (1000..1039).
        for (std::int64_t f = 0; f < 9; ++f) state.fifo[f * D] = static_cast<float>(1000 + f);
        std::vector<float> again(static_cast<std::size_t>((264 + 9 + 36) * S),
                                 0.99f);  // cache rows ignored now
        // The frames about to leave the FIFO take their predictions from the rows right after the
        // 264 cache rows.
        std::copy(popped.begin(), popped.end(), again.begin() + 264 * S);
        // A window of 32 core and 4 right frames, so that one update suffices to overflow the FIFO
        // again.
        auto longer = Nemotron3Config(32, 0, 4, 40, 264, 40, config.modelFileName, false);
        longer.scoresBoostLatest = config.scoresBoostLatest;
        Nemotron3StateUpdater longUpdater(longer, silence);
        longUpdater.update(state, embeddings(36, 1009), 36, again, rowsOf(264 + 9 + 36, U * S), 0, 4);
        EXPECT_EQ(state.fifoLength, 1);
        // Matches only if the second scoring used the predictions stored by the first; the 0.99
        // rows passed for the cache would give other scores.
        EXPECT_EQ(slotIds(state), test["keptAfter"].get<std::vector<std::int64_t>>()) << "trial " << trial;
        ++trial;
    }
}

TEST(Nemotron3StateUpdater, RefusesInputsThatDoNotCoverTheChunkAndChangesNothing) {
    const auto& config = Nemotron3Config::fast();
    Nemotron3StateUpdater updater(config, silence);
    Nemotron3StreamingState state(config);
    // Leaves a FIFO of 9 and an empty cache. The next full chunk therefore needs 9 + 9 = 18 rows:
    // 144 predictions, 1152 high-resolution values and 9 x 512 = 4608 embedding values.
    updater.update(state, embeddings(13, 0), 13, rowsOf(13, S), rowsOf(13, U * S), 0, 4);  // FIFO of 9
    const auto before = state;
    // Runs the call on a copy and returns the message without its prefix. A refusal must come
    // before the first change, so the copy is compared with the state from before; the FIFO's
    // values and the cache length are not, as two cases below alter those themselves.
    const auto text = [&](const std::function<void(Nemotron3StreamingState&)>& run) {
        auto copy = state;
        try {
            run(copy);
        } catch (const Nemotron3Error& error) {
            EXPECT_EQ(error.kind(), Nemotron3Error::Kind::invalidState);
            EXPECT_EQ(copy.fifoPreds, before.fifoPreds);
            EXPECT_EQ(copy.spkcache, before.spkcache);
            EXPECT_EQ(copy.fifoLength, before.fifoLength);
            return error.message();
        }
        return std::string("no error");
    };
    const auto preds = rowsOf(9 + 13, S);
    const auto highRes = rowsOf(9 + 13, U * S);
    const auto chunk = embeddings(13, 0);
    EXPECT_EQ(
        text([&](auto& s) { updater.update(s, chunk, 13, std::span(preds).first((9 + 9) * S - 1), highRes, 0, 4); }),
        "143 predictions where 144 are needed");
    EXPECT_EQ(text([&](auto& s) { updater.update(s, chunk, 13, preds, std::span(highRes).first(10), 0, 4); }),
              "10 high-resolution predictions where 1152 are needed");
    EXPECT_EQ(text([&](auto& s) { updater.update(s, std::span(chunk).first(8 * D), 13, preds, highRes, 0, 4); }),
              "4096 chunk embedding values where 4608 are needed");
    // 10 + 4 = 14 frames of context exceed the window of 13.
    EXPECT_EQ(text([&](auto& s) { updater.update(s, chunk, 13, preds, highRes, 10, 4); }),
              "Contexts of 10 and 4 frames do not fit a chunk of 13");
    // The sum of 3 would fit, so a negative context has to be refused on its own account.
    EXPECT_EQ(text([&](auto& s) { updater.update(s, chunk, 13, preds, highRes, -1, 4); }),
              "Contexts of -1 and 4 frames do not fit a chunk of 13");
    // The FIFO array must have its full 40 x 512 = 20480 values however few frames are in use.
    EXPECT_EQ(text([&](auto& s) {
                  s.fifo.pop_back();
                  updater.update(s, chunk, 13, preds, highRes, 0, 4);
              }),
              "20479 FIFO values where the configuration has 20480");
    // One frame above the capacity of 264; the FIFO's 9 frames are within theirs.
    EXPECT_EQ(text([&](auto& s) {
                  s.spkcacheLength = 265;
                  updater.update(s, chunk, 13, preds, highRes, 0, 4);
              }),
              "Speaker cache of 265 and FIFO of 9 frames exceed their capacities");
    // Only the valid frames need covering: a chunk without audio needs no rows of
    // its window.
    EXPECT_EQ(text([&](auto& s) {
                  // With no audio the 9 FIFO rows are all that is needed, and the embeddings may
                  // be empty.
                  updater.update(s, {}, 0, std::span(preds).first(9 * S), std::span(highRes).first(9 * U * S), 0, 4);
              }),
              "no error");
    try {
        // The length is checked on construction, so the failure line is reached only if no
        // exception came.
        Nemotron3StateUpdater(config, std::vector<float>(511));
        ADD_FAILURE() << "a short silence embedding was taken";
    } catch (const Nemotron3Error& error) {
        EXPECT_STREQ(error.what(),
                     "Invalid Nemotron 3 diarization state: 511 "
                     "silence embedding values where 512 are needed");
    }
}

}  // namespace
}  // namespace sonavox
