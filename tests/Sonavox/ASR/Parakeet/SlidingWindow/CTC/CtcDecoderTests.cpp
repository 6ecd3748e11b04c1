#include "Sonavox/ASR/Parakeet/SlidingWindow/CTC/CtcDecoder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/CoreML/MLMultiArray.hpp"

namespace sonavox {
namespace {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr std::int64_t blank = 0;

// Blank 0, then pieces that start words and pieces that continue them.
const CtcVocabulary vocabulary = {{1, "\u2581hi"}, {2, "\u2581there"}, {3, "\u2581their"}, {4, "\u2581a"},
                                  {5, "b"},        {6, "\u2581b"},     {7, "\u2581"}};

// A frame whose listed tokens have the given probabilities, every other token a small one.
std::vector<float> frame(std::initializer_list<std::pair<std::int64_t, float>> hot, size_t width = 8) {
    std::vector<float> values(width, std::log(0.001f));
    for (const auto& [id, probability] : hot) values[static_cast<size_t>(id)] = std::log(probability);
    return values;
}

TEST(CtcDecoder, TokenIdsBecomeText) {
    EXPECT_EQ(decodeCtcTokenIds({1, 99, 2}, vocabulary), "hi there");
    EXPECT_EQ(decodeCtcTokenIds({4, 5, 7, 6}, vocabulary), "ab  b");
    EXPECT_EQ(decodeCtcTokenIds({}, vocabulary), "");
    EXPECT_EQ(decodeCtcTokenIds({7}, vocabulary), "");
}

TEST(CtcDecoder, Greedy) {
    struct Case {
        CtcLogProbs frames;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{frame({{4, 0.9f}}), frame({{4, 0.9f}}), frame({{0, 0.9f}}), frame({{4, 0.9f}})}, "a a"},
        {{frame({{4, 0.9f}}), {}, frame({{4, 0.9f}})}, "a"},
        {{frame({{4, 0.9f}}), frame({{5, 0.9f}})}, "ab"},
        {{}, ""},
        // Equal maxima: the lower id; a value that is not a number never wins.
        {{frame({{6, 0.5f}, {4, 0.5f}}), frame({{5, 0.5f}, {6, 0.5f}}), {nan, nan, std::log(0.1f), nan}}, "ab there"},
    };
    for (const auto& c : cases) EXPECT_EQ(ctcGreedyDecode(c.frames, vocabulary, blank), c.expected) << c.expected;
}

TEST(CtcDecoder, BeamSearchWithoutLanguageModel) {
    const CtcLogProbs frames = {frame({{4, 0.9f}}), frame({{0, 0.9f}}), frame({{4, 0.9f}})};
    const CtcBeamSearchParameters wide{8, 1.0f, 100.0f, 8};
    EXPECT_EQ(ctcBeamSearch(frames, vocabulary, std::nullopt, wide, blank), "a a");
    // The alignments of one prefix add up: greedy hears two blanks (0.36), the search "a" (0.64).
    const CtcLogProbs merged = {frame({{0, 0.6f}, {4, 0.4f}}), frame({{0, 0.6f}, {4, 0.4f}})};
    EXPECT_EQ(ctcGreedyDecode(merged, vocabulary, blank), "");
    EXPECT_EQ(ctcBeamSearch(merged, vocabulary, std::nullopt, wide, blank), "a");
    for (const auto& parameters : {CtcBeamSearchParameters{0, 0, 0, 8}, CtcBeamSearchParameters{8, 0, 0, 0},
                                   CtcBeamSearchParameters{-1, 0, 0, 8}, CtcBeamSearchParameters{8, 0, 0, -3}}) {
        EXPECT_EQ(ctcBeamSearch(frames, vocabulary, std::nullopt, parameters, blank), "");
    }
    EXPECT_EQ(ctcBeamSearch(CtcLogProbs{}, vocabulary, std::nullopt, wide, blank), "");
    EXPECT_EQ(ctcBeamSearch(CtcLogProbs{{}}, vocabulary, std::nullopt, wide, blank), "");
    // A blank outside the frames: every path must emit a token per frame, repeats included.
    EXPECT_EQ(ctcBeamSearch({frame({{4, 0.9f}}), frame({{4, 0.9f}})}, vocabulary, std::nullopt, wide, 42), "a");
    // A frame narrower than the first: its missing tokens are impossible, not garbage.
    EXPECT_EQ(ctcBeamSearch({frame({{4, 0.9f}}), {std::log(0.1f), std::log(0.9f)}}, vocabulary, std::nullopt, wide, blank),
              "a hi");
}

TEST(CtcDecoder, BeamSearchWithLanguageModel) {
    ARPALanguageModel lm;
    lm.unigrams = {{"hi", {-1.0f, -0.5f}}, {"there", {-4.0f, 0}}, {"their", {-3.0f, 0}}};
    lm.bigrams["hi"]["there"] = {-0.5f, 0};
    // "their" sounds a little likelier; the bigram "hi there" wins over the unigram "their" after "hi".
    const CtcLogProbs frames = {frame({{1, 0.9f}}), frame({{3, 0.5f}, {2, 0.45f}})};
    const CtcBeamSearchParameters parameters{4, 1.0f, 0.0f, 4};
    EXPECT_EQ(ctcBeamSearch(frames, vocabulary, std::nullopt, parameters, blank), "hi their");
    EXPECT_EQ(ctcBeamSearch(frames, vocabulary, lm, parameters, blank), "hi there");
    // Scored at the end: hi (-1) then there after hi (-0.5) = -1.5, against hi then their with the
    // back-off of hi: -1 - 0.5 - 3 = -4.5; a weight of 0.01 leaves the acoustics to decide.
    EXPECT_EQ(ctcBeamSearch(frames, vocabulary, lm, {4, 0.01f, 0.0f, 4}, blank), "hi their");

    // The word bonus counts per scored word, and only with a model: "▁a" "b" is one word, "▁a" "▁b" two.
    const CtcLogProbs split = {frame({{4, 0.9f}}), frame({{5, 0.5f}, {6, 0.5f}})};
    const ARPALanguageModel flat;
    EXPECT_EQ(ctcBeamSearch(split, vocabulary, flat, {4, 0.0f, 5.0f, 4}, blank), "a b");
    EXPECT_EQ(ctcBeamSearch(split, vocabulary, flat, {4, 0.0f, -5.0f, 4}, blank), "ab");
    EXPECT_EQ(ctcBeamSearch(split, vocabulary, std::nullopt, {4, 0.0f, 5.0f, 4}, blank),
              ctcBeamSearch(split, vocabulary, std::nullopt, {4, 0.0f, -5.0f, 4}, blank));
    // A bare marker closes a word and starts an empty one: "a" and "b" earn two bonuses and outweigh
    // the slightly likelier blank, whose "ab" is one word.
    const CtcLogProbs bare = {frame({{4, 0.9f}}), frame({{7, 0.45f}, {0, 0.55f}}), frame({{5, 0.9f}})};
    EXPECT_EQ(ctcBeamSearch(bare, vocabulary, std::nullopt, {4, 0.0f, 1.0f, 4}, blank), "ab");
    EXPECT_EQ(ctcBeamSearch(bare, vocabulary, flat, {4, 0.0f, 1.0f, 4}, blank), "a b");
}

TEST(CtcDecoder, ArraysOfAnyTypeAndLayout) {
    const CtcLogProbs frames = {frame({{1, 0.9f}}), frame({{0, 0.9f}}), frame({{3, 0.6f}, {2, 0.3f}})};
    const CtcBeamSearchParameters parameters{4, 0, 0, 4};
    // Contiguous float32, float16, and float32 with padded rows and a NaN.
    MLMultiArray plain({1, 3, 8}, MLMultiArrayDataType::float32);
    MLMultiArray half({1, 3, 8}, MLMultiArrayDataType::float16);
    std::vector<float> storage(3 * 10, 123.0f);
    MLMultiArray padded(storage.data(), {1, 3, 8}, MLMultiArrayDataType::float32, {30, 10, 1});
    for (std::int64_t t = 0; t < 3; ++t) {
        for (std::int64_t v = 0; v < 8; ++v) {
            const float value = frames[static_cast<size_t>(t)][static_cast<size_t>(v)];
            plain.set({0, t, v}, value);
            half.set({0, t, v}, value);
            padded.set({0, t, v}, v == 5 ? nan : value);
        }
    }
    for (const MLMultiArray* array : {&plain, &half, &padded}) {
        EXPECT_EQ(ctcGreedyDecode(*array, vocabulary, blank), "hi their");
        EXPECT_EQ(ctcBeamSearch(*array, vocabulary, std::nullopt, parameters, blank), "hi their");
    }
    const MLMultiArray flat({3, 8}, MLMultiArrayDataType::float32);
    EXPECT_EQ(ctcGreedyDecode(flat, vocabulary, blank), "");
    EXPECT_EQ(ctcBeamSearch(flat, vocabulary, std::nullopt, parameters, blank), "");
}

}  // namespace
}  // namespace sonavox
