/*
 * Checks a tokenizer that splits text into vocabulary pieces so that the sum of their scores is
 * highest. Models are built in memory from text and score pairs, where a pair's position is its
 * token id. Expected results come from segmentations worked out by hand, and for random
 * vocabularies from bestScore, an exhaustive search. The last test encodes from several threads
 * through one shared tokenizer and through copies of it.
 */
#include "Sonavox/TTS/PocketTTS/Tokenizer/SentencePieceTokenizer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/Foundation/UnicodeScalars.hpp"
#include "tests/support/SentencePieceModel.hpp"

namespace sonavox {
namespace {

namespace sp = testsupport::sentencepiece;

// One scalar but three bytes in UTF-8, a difference that matters for piece lengths.
const std::string meta = "\u2581";

// A small English-like vocabulary whose best segmentations can be worked out by hand.
const std::vector<std::pair<std::string, float>> vocabulary = {
    {"<unk>", 0}, {"<s>", 0}, {"</s>", 0}, {"<0xC3>", -20}, {"<0xA9>", -20}, {"<0x0A>", -20}, {"<0xE2>", -20}, {"<0xAC>", -20},
    {meta, -2},   {meta + "the", -1}, {meta + "a", -2}, {"a", -3}, {"b", -3}, {"ab", -2.5f}, {meta + "ab", -4}, {"t", -4},
    {"h", -4},    {"e", -4},
};

// A token id is the position in the vocabulary. An unknown text throws, so a misspelled
// expectation cannot pass as some other id.
int idOf(const std::string& text) {
    for (std::size_t id = 0; id < vocabulary.size(); ++id) {
        if (vocabulary[id].first == text) return static_cast<int>(id);
    }
    throw std::out_of_range(text);
}

TEST(SentencePieceTokenizer, BuildsItsTablesFromTheModel) {
    const SentencePieceTokenizer tokenizer(sp::model({{"x", 1}, {meta + "h\u00e9llo", -3.5f}, {"<0x0A>", 2}, {"<0xE9>", 0},
                                                     {"<0x0a>", 0}, {"x", 0.5f}, {"<0xe9>", 0}}));
    EXPECT_EQ(tokenizer.pieces().size(), 7u);
    EXPECT_EQ(tokenizer.pieceToId("x"), 5);  // the later of two equal texts
    EXPECT_EQ(tokenizer.pieceToId("h"), std::nullopt);
    // "▁héllo" has 6 scalars and 9 bytes.
    EXPECT_EQ(tokenizer.maxPieceLength(), 6);  // scalars, not bytes
    // Ten below the lowest score: -3.5 - 10. The lowest is taken as at most 0, so the model with
    // scores 2 and 0.5 below gives -10 and not -9.5, and so does an empty model.
    EXPECT_EQ(tokenizer.unknownScore(), -13.5f);
    EXPECT_EQ(tokenizer.byteToId(0x0A), 2);
    EXPECT_EQ(tokenizer.byteToId(0xE9), 3);  // upper-case digits only
    EXPECT_EQ(tokenizer.byteToId(0x41), std::nullopt);

    EXPECT_EQ(SentencePieceTokenizer(sp::model({{"a", 2}, {"b", 0.5f}})).unknownScore(), -10);
    const SentencePieceTokenizer empty("");
    EXPECT_TRUE(empty.pieces().empty());
    EXPECT_EQ(empty.maxPieceLength(), 0);
    EXPECT_EQ(empty.unknownScore(), -10);
    EXPECT_TRUE(empty.encode("hello world").empty());
    EXPECT_THROW(SentencePieceTokenizer(sp::pieceField(sp::pieceMessage("\xFF", 0))), SentencePieceProto::ParseError);
}

TEST(SentencePieceTokenizer, EncodesWithTheBestSegmentationAndByteFallback) {
    const SentencePieceTokenizer tokenizer(sp::model(vocabulary));
    // The text gets a meta symbol in front, which is why " " yields two. "a" becomes "▁a" (-2) and
    // not "▁"+"a" (-5). After the newline there is no meta symbol, so "▁the" cannot match and
    // "the" is spelled letter by letter. For U+20AC the bytes are E2 82 AC; two of them have
    // pieces, but a character is written with all its bytes or not at all.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"", {}},
        {" ", {meta, meta}},
        {"the", {meta + "the"}},
        {"ab", {meta + "ab"}},                                // -4 beats "▁"+"ab" (-4.5) and "▁a"+"b" (-5)
        {"ba ab", {meta, "b", "a", meta + "ab"}},              // each space becomes the meta symbol
        {"a\tb", {meta + "a", "b"}},                           // other white space stays and, without bytes, drops
        {"\u00e9", {meta, "<0xC3>", "<0xA9>"}},                // byte pieces in UTF-8 order
        {"a\u20acb", {meta + "a", "b"}},                       // U+20AC lacks <0x82>: the character drops out
        {"a\nthe", {meta + "a", "<0x0A>", "t", "h", "e"}},
        {"<s>", {meta, "<s>"}},                                // a control piece matches as text
    };
    for (const auto& [text, pieces] : cases) {
        std::vector<int> expected;
        for (const auto& piece : pieces) expected.push_back(idOf(piece));
        EXPECT_EQ(tokenizer.encode(text), expected) << text;
    }
}

TEST(SentencePieceTokenizer, TiesGoToTheLongestLastPieceAtEveryEnd) {
    const SentencePieceTokenizer tokenizer(sp::model({{meta, -1}, {"x", -1}, {"y", -1}, {meta + "x", -2}, {"xy", -2}}));
    // "▁x" and "▁"+"x" both score -2; "▁"+"xy", "▁x"+"y" and "▁"+"x"+"y" all score -3.
    EXPECT_EQ(tokenizer.encode("x"), (std::vector<int>{3}));
    // The candidates end in "xy" or "y"; the longer last piece wins, hence "▁"+"xy".
    EXPECT_EQ(tokenizer.encode("xy"), (std::vector<int>{0, 4}));
    // The tie is settled at the end of "▁xy" before the last "x" is added, so the same choice
    // carries over into the longer text.
    EXPECT_EQ(tokenizer.encode("xyx"), (std::vector<int>{0, 4, 1}));
}

// The best total score over every segmentation of the scalars into pieces, by brute force.
float bestScore(const std::u32string& scalars, const std::vector<std::pair<std::string, float>>& pieces) {
    // best[i] is the highest score with which the first i scalars can be spelled, and minus
    // infinity if they cannot. The walk follows every path without pruning, so its cost grows
    // exponentially and texts must stay short. Pieces must not be empty, or the recursion would
    // never advance.
    std::vector<float> best(scalars.size() + 1, -std::numeric_limits<float>::infinity());
    std::function<void(std::size_t, float)> walk = [&](std::size_t at, float score) {
        best[at] = std::max(best[at], score);
        for (const auto& [text, pieceScore] : pieces) {
            const auto piece = platform::foundation::unicodeScalars(text);
            // compare() shortens its range at the end of the text, so a piece longer than the rest
            // simply does not match.
            if (scalars.compare(at, piece.size(), piece) == 0) walk(at + piece.size(), score + pieceScore);
        }
    };
    walk(0, 0);
    return best.back();
}

TEST(SentencePieceTokenizer, ItsSegmentationsSpellTheTextWithTheBestScore) {
    // The fixed seed makes each run use the same vocabulary and texts.
    std::mt19937 random(7);
    const std::vector<std::string> letters = {meta, "a", "b", "c"};
    std::vector<std::pair<std::string, float>> pieces;
    // Each letter has its own piece, so every text can be spelled and the byte fallback plays no
    // part.
    for (const auto& letter : letters) pieces.emplace_back(letter, -4);
    while (pieces.size() < 24) {
        std::string text;
        for (auto length = 2 + random() % 3; length > 0; --length) text += letters[random() % letters.size()];
        // Scores are multiples of 0.25 from -0.25 to -6. Their sums are exact in float whatever
        // the order of addition, which allows the plain equality check on the score below.
        const auto score = -0.25f * static_cast<float>(1 + random() % 24);
        // Duplicates are left out because the tokenizer keeps one id per text, while bestScore
        // would try both scores.
        if (std::none_of(pieces.begin(), pieces.end(), [&](const auto& piece) { return piece.first == text; })) pieces.emplace_back(text, score);
    }
    const SentencePieceTokenizer tokenizer(sp::model(pieces));
    for (int round = 0; round < 150; ++round) {
        std::string text;
        for (auto length = 1 + random() % 8; length > 0; --length) text += std::string(" abc").substr(random() % 4, 1);
        std::string spelled;
        float score = 0;
        for (const auto id : tokenizer.encode(text)) {
            spelled += tokenizer.pieces().at(static_cast<std::size_t>(id)).piece;
            score += tokenizer.pieces()[static_cast<std::size_t>(id)].score;
        }
        std::string metaText = meta;
        for (const auto c : text) metaText += c == ' ' ? meta : std::string(1, c);
        EXPECT_EQ(spelled, metaText) << text;
        // Scores are compared and not ids, since several segmentations can share the best score.
        EXPECT_EQ(score, bestScore(platform::foundation::unicodeScalars(metaText), pieces)) << text;
    }
}

TEST(SentencePieceTokenizer, OneTokenizerEncodesOnManyThreadsAtOnce) {
    const SentencePieceTokenizer tokenizer(sp::model(vocabulary));
    const std::vector<std::string> texts = {"the ab", "ba ab\n\u00e9", "a\u20acb the", " <s> "};
    std::vector<std::vector<int>> expected;
    // The expected ids are computed before any thread starts.
    for (const auto& text : texts) expected.push_back(tokenizer.encode(text));
    std::vector<std::thread> threads;
    std::vector<int> mismatches(4, 0);
    for (int thread = 0; thread < 4; ++thread) {
        // The index is captured by value because the loop goes on changing it. Odd rounds use the
        // thread's own copy and even rounds the shared tokenizer, so both ways of sharing are
        // exercised.
        threads.emplace_back([&, thread, copy = tokenizer] {
            for (int round = 0; round < 200; ++round) {
                const auto which = static_cast<std::size_t>(round + thread) % texts.size();
                const auto& used = round % 2 ? copy : tokenizer;
                // Each thread writes to its own element, so no lock is needed; the vector is read
                // after all threads have joined.
                if (used.encode(texts[which]) != expected[which]) ++mismatches[static_cast<std::size_t>(thread)];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace sonavox
