/*
 * Tests the byte-level BPE tokenizer by writing small tokenizer.json files and loading them.
 * Encoding splits a text by the file's pattern, maps each piece's bytes to characters, merges
 * symbols by rank and looks up their ids. Some tests build a file from pieces and merges, others
 * write raw JSON to control malformed entries. Both kinds use the same path in the fixture's
 * folder, so a newer file replaces the one before.
 */
#include "Sonavox/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "Sonavox/TTS/Shared/BytesToUnicode.hpp"
#include "platform/Foundation/CocoaError.hpp"
#include "platform/Foundation/RegularExpression.hpp"
#include "tests/support/BpeTokenizerFixture.hpp"
#include "tests/support/SafetensorsFile.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

using Ids = std::vector<std::int64_t>;
using Merges = std::vector<std::pair<std::string, std::string>>;

// The byte alphabet with each byte's character at the byte's own id, then `merged` from 256 on.
std::vector<std::string> bytePieces(const std::vector<std::string>& merged = {}) {
    // The position in the list is the id, so "a" is 97 and the first merged piece is 256.
    std::vector<std::string> pieces(bytesToUnicode().begin(), bytesToUnicode().end());
    pieces.insert(pieces.end(), merged.begin(), merged.end());
    return pieces;
}

// The UTF-8 bytes of a text as ids of the byte alphabet above.
Ids bytes(std::string_view text) {
    Ids ids;
    // Plain char may be signed, and then the byte 0xC3 would become a negative id instead of 195.
    for (const char byte : text) ids.push_back(static_cast<unsigned char>(byte));
    return ids;
}

class NeuTtsBpeTokenizerTest : public testing::Test {
protected:
    NeuTtsBpeTokenizer write(const std::vector<std::string>& pieces, const Merges& merges,
                             const testsupport::BpeTokenizerLayout& layout = {}) {
        // The added token 900 is present in each file written here, so a text that spells it out
        // can show that encoding does not turn it into that id.
        testsupport::writeBpeTokenizer(folder_.path(), pieces, merges, {{"<|TEXT_PROMPT_START|>", 900}}, layout);
        return NeuTtsBpeTokenizer(folder_ / "tokenizer.json");
    }

    std::filesystem::path file(const std::string& text) {
        testsupport::safetensors::writeFile(folder_ / "tokenizer.json", text);
        return folder_ / "tokenizer.json";
    }

    testsupport::TemporaryDirectory folder_;
};

// A merge's rank is its place in the merge list and has nothing to do with its id: "b c" comes
// first, so "abc" becomes a + bc = 97, 257, although "ab" has the lower id 256.
TEST_F(NeuTtsBpeTokenizerTest, EncodesEachPiecesBytesMergedByLowestRankLeftmostFirst) {
    // "ab" outranks "bc"; "aa" merges one occurrence per round; "\u0120he" is a space joined to a word.
    const auto tokenizer = write(bytePieces({"ab", "bc", "aa", "aaaa", "\u0120h", "\u0120he", "\u00c3\u00a9"}),
                                 {{"b", "c"}, {"a", "b"}, {"a", "a"}, {"aa", "aa"}, {"\u0120", "h"}, {"\u0120h", "e"}, {"\u00c3", "\u00a9"}});
    struct Row {
        std::string text;
        Ids ids;
    };
    const std::vector<Row> rows = {
        {"", {}},
        {"abc", {97, 257}},           // b c has rank 0
        {"aaa", {258, 97}},           // leftmost of equal ranks, then "aa a" is no merge
        {"aaaaa", {259, 97}},         // aa aa after two rounds of a a
        {" he", {261}},               // U+0120 stands for the space: one piece
        {"x he", {120, 261}},
        {"\u00e9", {262}},            // two bytes, two symbols, one merge
        {"<|TEXT_PROMPT_START|>", bytes("<|TEXT_PROMPT_START|>")},  // typed in, it is plain text
        {"it's\r\nOK", bytes("it's\r\nOK")},
    };
    // For "aaaaa", rank 2 joins a a twice, leaving aa aa a; rank 3 then joins the two pairs into
    // "aaaa", which gives 259, 97.
    for (const auto& row : rows) EXPECT_EQ(tokenizer.encode(row.text), row.ids) << row.text;
}

TEST_F(NeuTtsBpeTokenizerTest, DropsSymbolsMissingFromTheVocabulary) {
    // Only the letters; "ab" merges but has no id, the space's character has none either.
    std::vector<std::string> pieces;
    // Gives "a" to "z" the ids 0 to 25.
    for (char letter = 'a'; letter <= 'z'; ++letter) pieces.emplace_back(1, letter);
    const auto tokenizer = write(pieces, {{"a", "b"}});
    // The merged "ab" is dropped whole and does not fall back to the ids 0 and 1 of its letters.
    // The spaces vanish too, leaving c = 2 and d = 3.
    EXPECT_EQ(tokenizer.encode("ab c d"), (Ids{2, 3}));
}

TEST_F(NeuTtsBpeTokenizerTest, TheSplitPatternComesFromTheFileAlsoInsideASequence) {
    const auto pieces = bytePieces({"20", "24", "2024"});
    const Merges merges = {{"2", "0"}, {"2", "4"}, {"20", "24"}};
    // The default pattern keeps digits in separate pieces, and merges do not cross pieces, so no
    // merge applies.
    EXPECT_EQ(write(pieces, merges).encode("2024 x"), bytes("2024 x"));
    for (const bool inSequence : {false, true}) {
        // Here \d+ keeps "2024" in one piece: 2 0 and 2 4 merge first, then 20 24 gives id 258.
        const auto tokenizer = write(pieces, merges, {.splitPattern = "\\d+|\\s+|\\D", .splitInSequence = inSequence});
        EXPECT_EQ(tokenizer.encode("2024 x"), (Ids{258, 32, 120})) << inSequence;
    }
}

TEST_F(NeuTtsBpeTokenizerTest, MergesAsPairsAsStringsAndRepeatedTakeTheirPositions) {
    // "b c" comes again after "a b", so "a b" goes first; the number in between is skipped.
    const auto json = [](const std::string& merges) {
        return R"({"model": {"vocab": {"a": 0, "b": 1, "c": 2, "ab": 3, "bc": 4}, "merges": )" + merges + "}}";
    };
    // A repeated pair takes its last position, which puts "b c" behind "a b" and yields ab + c =
    // 3, 2. The number and the three-element array are passed over without failing the load.
    for (const auto* merges : {R"(["b c", 7, "a b", "b c"])", R"([["b", "c"], ["a", "b", "x"], ["a", "b"], ["b", "c"]])",
                               R"([["b", "c"], "a b", ["b", "c"]])"}) {
        EXPECT_EQ(NeuTtsBpeTokenizer(file(json(merges))).encode("abc"), (Ids{3, 2})) << merges;
    }
    // Without a repetition the list order alone decides: "a b" first gives 3, 2, and "b c" first
    // gives a + bc = 0, 4. Both spellings of a pair count in one ranking.
    EXPECT_EQ(NeuTtsBpeTokenizer(file(json(R"(["a b", ["b", "c"]])"))).encode("abc"), (Ids{3, 2}));
    EXPECT_EQ(NeuTtsBpeTokenizer(file(json(R"([["b", "c"], "a b"])"))).encode("abc"), (Ids{0, 4}));
}

TEST_F(NeuTtsBpeTokenizerTest, ReadsIntegralIdsAndSkipsTheRest) {
    const auto tokenizer = NeuTtsBpeTokenizer(file(R"({
        "model": {"vocab": {"a": 1, "b": 2.0, "c": 2.5, "d": "4", "e": true, "f": 18446744073709551615}, "merges": []},
        "added_tokens": [{"content": "<|HAPPY|>", "id": 7}, {"content": "<|SAD|>", "id": 8.5}, {"content": 9, "id": 9},
                         {"id": 10}, {"content": "<|HAPPY|>", "id": 11}, {"content": "<|speech_0|>", "id": 12.0}]
    })"));
    // 2.0 counts as the integer 2, while a fraction, a string, a boolean and a number too large
    // for a signed 64-bit id are left out.
    EXPECT_EQ(tokenizer.vocab(), (std::unordered_map<std::string, std::int64_t>{{"a", 1}, {"b", 2}}));
    // The later entry for the same content wins, so 11 replaces 7.
    EXPECT_EQ(tokenizer.addedTokens(), (std::unordered_map<std::string, std::int64_t>{{"<|HAPPY|>", 11}, {"<|speech_0|>", 12}}));
    EXPECT_EQ(tokenizer.encode("abcdef"), (Ids{1, 2}));

    // An unfit object inside the list is skipped alone, but an element that is no object voids the
    // whole list, including the valid entry before it.
    for (const auto* added : {"", R"(, "added_tokens": {"<|HAPPY|>": 7})", R"(, "added_tokens": [{"content": "<|HAPPY|>", "id": 7}, 5])"}) {
        const auto withoutList = NeuTtsBpeTokenizer(file(std::string(R"({"model": {"vocab": {}, "merges": []})") + added + "}"));
        EXPECT_TRUE(withoutList.addedTokens().empty()) << added;
    }
}

TEST_F(NeuTtsBpeTokenizerTest, AMalformedFileFailsWithItsFirstFault) {
    struct Row {
        std::string json;
        std::string message;
    };
    // The checks run in order: root, vocabulary, merges, then the split pattern. Rows with two
    // faults pin this down, such as the one lacking merges that also has an invalid expression.
    const std::vector<Row> rows = {
        {"[]", "root is not an object"},
        {R"({"vocab": {}, "merges": []})", "missing model.vocab"},
        {R"({"model": []})", "missing model.vocab"},
        {R"({"model": {"vocab": [], "merges": 3}})", "missing model.vocab"},
        {R"({"model": {"vocab": {}}, "pre_tokenizer": {"type": "Split", "pattern": {"Regex": "("}}})", "missing model.merges"},
        {R"({"model": {"vocab": {}, "merges": {"a b": 0}}})", "missing model.merges"},
    };
    for (const auto& row : rows) {
        try {
            // Loading happens in the constructor, so no encode call is needed to meet the fault.
            NeuTtsBpeTokenizer tokenizer(file(row.json));
            ADD_FAILURE() << row.json;
        } catch (const NeuTtsBpeTokenizer::TokenizerError& error) {
            EXPECT_EQ(error.message(), row.message) << row.json;
            EXPECT_EQ(std::string(error.what()), "Malformed tokenizer.json: " + row.message);
        }
    }
    // With a valid model the broken expression is reached. This error, like those for truncated
    // JSON and a missing file below, keeps its own type and is not wrapped in a TokenizerError.
    EXPECT_THROW(NeuTtsBpeTokenizer(file(R"({"model": {"vocab": {}, "merges": []},
                                            "pre_tokenizer": {"type": "Split", "pattern": {"Regex": "(["}}})")),
                 platform::foundation::RegularExpressionError);
    EXPECT_THROW(NeuTtsBpeTokenizer(file(R"({"model": )")), nlohmann::json::parse_error);
    EXPECT_THROW(NeuTtsBpeTokenizer(folder_ / "missing.json"), platform::foundation::CocoaError);
}

}  // namespace
}  // namespace sonavox
