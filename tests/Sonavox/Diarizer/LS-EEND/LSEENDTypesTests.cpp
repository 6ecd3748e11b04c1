/*
 * Tests the value types beneath the model: metadata decoded from JSON, the state tensors and the
 * queue that cuts a stream into overlapping chunks. Metadata is encoded, altered key by key and
 * decoded again, so each refusal can be traced to one change. The state test separates deep copies
 * from handles that share arrays. The queue test is one running sequence in which each expectation
 * depends on the appends and pops before it, so its steps cannot be reordered.
 */
#include <gtest/gtest.h>

#include "Sonavox/Diarizer/LS-EEND/LSEENDError.hpp"
#include "Sonavox/Diarizer/LS-EEND/LSEENDMetadata.hpp"
#include "Sonavox/Diarizer/LS-EEND/LSEENDState.hpp"
#include "Sonavox/Diarizer/LS-EEND/StreamingChunkQueue.hpp"
#include "platform/Foundation/JSONDecoding.hpp"
#include "tests/support/CodedLSEEND.hpp"

namespace sonavox {
namespace {

using platform::foundation::DecodingError;

TEST(LSEENDMetadata, DecodesEitherSpellingAndDerivesItsSizes) {
    const auto metadata = testsupport::codedLSEENDMetadata();
    EXPECT_EQ(metadata.melFrames(), 105);
    EXPECT_EQ(metadata.headDim(), 4);
    // The FFT size is the smallest power of two not below the window: 400 gives 512, 512 stays,
    // 513 needs 1,024. A window of zero or less gives 0.
    for (const auto& [window, fft] : std::vector<std::pair<std::int64_t, std::int64_t>>{
             {400, 512}, {512, 512}, {513, 1024}, {1, 1}, {0, 0}, {-3, 0}}) {
        auto m = metadata;
        m.winLength = window;
        EXPECT_EQ(m.nFFT(), fft) << window;
    }
    const auto camel = metadata.encode();
    // The encoder keeps its own key order. Sorted by name, convKernelSize would not come last.
    EXPECT_EQ(camel.begin().key(), "chunkSize");
    EXPECT_EQ(std::prev(camel.end()).key(), "convKernelSize");
    EXPECT_EQ(LSEENDMetadata::fromModelConfig(camel.dump()), metadata);
    // Parsing into a plain json object sorts the keys, so decoding must not depend on their order.
    // Two keys are then respelled while the others stay as they are, which makes one record mix
    // both spellings.
    auto snake = nlohmann::json::parse(camel.dump());
    snake.erase("encNLayers");
    snake.erase("frameDurationSeconds");
    snake["enc_n_layers"] = metadata.encNLayers;
    snake["frame_duration_seconds"] = 0.1;
    EXPECT_EQ(LSEENDMetadata::fromModelConfig(snake.dump()), metadata);
}

TEST(LSEENDMetadata, RefusesMissingKeysAndSizesItCannotHold) {
    auto missing = nlohmann::json::parse(testsupport::codedLSEENDMetadata().encode().dump());
    missing.erase("convKernelSize");
    try {
        LSEENDMetadata::fromModelConfig(missing.dump());
        FAIL();
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.kind(), DecodingError::Kind::keyNotFound);
        EXPECT_EQ(error.key(), "convKernelSize");
    }
    EXPECT_THROW(LSEENDMetadata::fromModelConfig("{not json"), DecodingError);
    auto camelOnly = nlohmann::json::parse(testsupport::codedLSEENDMetadata().encode().dump());
    // A number written as a string is refused, not converted.
    camelOnly["chunkSize"] = "10";
    EXPECT_THROW(LSEENDMetadata::fromModelConfig(camelOnly.dump()), DecodingError);

    // Each value is a valid 64-bit integer, so reading it succeeds and the refusal must be an
    // LSEENDError, not a DecodingError. The large ones leave no room for arithmetic: INT64_MAX / 2
    // + 1 overflows as soon as it is doubled.
    const std::vector<std::pair<const char*, std::int64_t>> invalid = {
        {"nHeads", 0},          {"chunkSize", 0},
        {"hopLength", -1},      {"convDelay", -2},
        {"encNLayers", 1LL << 40}, {"convDelay", INT64_MAX / 2 + 1},
        {"nUnits", 1LL << 33},  {"subsampling", INT64_MAX / 4}};
    for (const auto& [key, value] : invalid) {
        auto record = nlohmann::json::parse(testsupport::codedLSEENDMetadata().encode().dump());
        record[key] = value;
        try {
            LSEENDMetadata::fromModelConfig(record.dump());
            ADD_FAILURE() << key << " " << value;
        } catch (const LSEENDError& error) {
            EXPECT_EQ(error.kind(), LSEENDError::Kind::initializationFailed) << key;
        }
    }
}

std::vector<float> ramp(std::int64_t count, float from) {
    std::vector<float> values(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = from + static_cast<float>(i);
    return values;
}

// The tensors' rows are padded to 16 elements: every copy and reset goes by logical element.
TEST(LSEENDState, ResetsAndCopiesEveryLogicalElement) {
    LSEENDState state(testsupport::codedLSEENDMetadata());
    EXPECT_EQ(state.cnnWindow->shape(), (std::vector<std::int64_t>{1, 8, 4}));
    // Rows of 4 lie 16 apart, and 8 rows make 128. Element (0, 2, 1) is logical element 9 but sits
    // at offset 2 * 16 + 1 = 33.
    EXPECT_EQ(state.cnnWindow->strides(), (std::vector<std::int64_t>{128, 16, 1}));
    EXPECT_EQ(state.decRetKv->shape(), (std::vector<std::int64_t>{1, 4, 2, 4, 4}));
    // Returns the handles, not the contents: comparing two entries tests identity, comparing their
    // floats() tests values.
    const auto arrays = [](const LSEENDState& s) {
        return std::vector{s.encRetKv, s.encRetScale, s.encConvCache, s.cnnWindow, s.decRetKv, s.decRetScale};
    };
    // The tensors start at 1, 1,001, 2,001 and so on, so a mix-up between two of them is noticed,
    // and no element is zero before the reset.
    float start = 1;
    for (const auto& array : arrays(state)) {
        EXPECT_EQ(array->floats(), std::vector<float>(static_cast<std::size_t>(array->count()), 0.0f));
        array->writeFloats(0, ramp(array->count(), start));
        start += 1000;
    }
    const auto copy = state.copy();
    LSEENDState target(testsupport::codedLSEENDMetadata());
    // Remembered before the copy, to show that copy(target) writes into the arrays target already
    // has and does not replace them.
    const auto targetArrays = arrays(target);
    state.copy(target);
    for (std::size_t k = 0; k < 6; ++k) {
        EXPECT_NE(arrays(copy)[k], arrays(state)[k]);
        EXPECT_EQ(arrays(copy)[k]->floats(), arrays(state)[k]->floats()) << k;
        EXPECT_EQ(arrays(target)[k], targetArrays[k]);
        EXPECT_EQ(arrays(target)[k]->floats(), arrays(state)[k]->floats()) << k;
    }
    // Plain copy construction shares the arrays, unlike copy(). The reset must therefore clear
    // them in place, and shared keeps the same handles.
    const auto shared = state;
    state.reset();
    for (std::size_t k = 0; k < 6; ++k) {
        EXPECT_EQ(arrays(shared)[k], arrays(state)[k]);
        EXPECT_EQ(arrays(state)[k]->floats(), std::vector<float>(static_cast<std::size_t>(arrays(state)[k]->count()), 0.0f));
        EXPECT_NE(arrays(copy)[k]->floats(), arrays(state)[k]->floats()) << "the copy shares nothing";
    }
}

TEST(StreamingChunkQueue, HandsOutOverlappingChunksAfterItsLeadingZeros) {
    // Chunks of 3 frames of 2 floats, 1 frame of left and 2 of right context.
    StreamingChunkQueue queue(3, 1, 2, 2);
    EXPECT_EQ(queue.contextFloats(), 6);
    EXPECT_EQ(queue.paddedChunkFloats(), 12);
    // The queue opens with one frame of zeros as left context for the first chunk, so 10 appended
    // floats complete the 12 it needs.
    EXPECT_EQ(queue.unreadFloats(), 2);
    EXPECT_FALSE(queue.isEmpty());
    queue.append(ramp(9, 1));
    EXPECT_FALSE(queue.popNextChunk());
    EXPECT_EQ(queue.readyChunks(), 0);
    queue.append(10.0f, 1);
    EXPECT_EQ(queue.readyChunks(), 1);
    EXPECT_EQ(queue.popNextChunk(), (std::vector<float>{0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    // A pop moves on by the 6 floats of the chunk proper; the 6 of context, 5 to 10, stay to be
    // read again.
    EXPECT_EQ(queue.unreadFloats(), 6);
    queue.append(ramp(13, 11));
    EXPECT_EQ(queue.readyChunks(), 2);
    // Ready chunks come out as one run with the context included once: 2 * 6 + 6 = 18 floats, from
    // 5 to 22. Of the 19 unread, 12 are consumed and 7 stay.
    const auto all = queue.popAllChunks();
    ASSERT_TRUE(all);
    EXPECT_EQ(*all, ramp(18, 5));
    EXPECT_EQ(queue.unreadFloats(), 7);
    EXPECT_FALSE(queue.popAllChunks());
    // Growing past the reserved room drops the consumed floats without losing unread ones.
    for (int i = 0; i < 20; ++i) queue.append(ramp(6, 24 + 6.0f * static_cast<float>(i)));
    // The 7 floats left over, 17 to 23, must join up with the first appended after them, 24 to 28.
    EXPECT_EQ(queue.popNextChunk(), ramp(12, 17));
    queue.reset();
    EXPECT_EQ(queue.unreadFloats(), 2);
    EXPECT_EQ(queue.readyChunks(), 0);
}

}  // namespace
}  // namespace sonavox
