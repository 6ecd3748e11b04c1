/*
 * Drives the tokenizer with small JSON files and compares ids, messages and normalized text with
 * exact values. The fixture writes each JSON text to a temporary file, and the constructor reads
 * and checks it, so malformed input already fails there. A built tokenizer then encodes, or has
 * its ids checked against a table size through validate. The punctuation rules need no file, being
 * reached through a static call. The last test shares one const tokenizer between threads.
 */
#include "Sonavox/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "Sonavox/TTS/Chatterbox/ChatterboxError.hpp"
#include "tests/support/SafetensorsFile.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

// Letters a-z are 10-35; the merges build "bon", "jour", "le", "mon" and "de".
const char* const tokenizerJSON = R"({
  "version": "1.0",
  "added_tokens": [
    {"id": 3, "content": "[fr]", "special": true},
    {"id": 2, "content": "[SPACE]"},
    {"id": 1, "content": "[UNK]"},
    {"id": 4, "content": "[en]"},
    {"id": 60, "content": "[xx]"},
    {"id": 61, "content": "[xx]"}
  ],
  "model": {
    "type": "BPE",
    "vocab": {"[UNK]": 1, "[SPACE]": 2, "[fr]": 3, "[en]": 4, "[": 9,
              "a": 10, "b": 11, "c": 12, "d": 13, "e": 14, "f": 15, "g": 16, "h": 17, "i": 18, "j": 19, "k": 20,
              "l": 21, "m": 22, "n": 23, "o": 24, "p": 25, "q": 26, "r": 27, "s": 28, "t": 29, "u": 30, "v": 31,
              "w": 32, "x": 33, "y": 34, "z": 35,
              "on": 40, "jour": 41, "bon": 42, "le": 43, "mon": 44, "de": 45, "jo": 46, "ur": 47},
    "merges": ["o n", "b on", ["j", "o"], 17, ["u", "r", "x"], "u r", "jo ur", ["l", "e"], "m on", "d e"]
  }
})";

// Holds the folder the JSON files go into. Tests that leave the name at its default reuse one
// path, so each write replaces the file before it.
class ChatterboxTokenizerTest : public testing::Test {
protected:
    std::filesystem::path write(const std::string& text, const std::string& name = "grapheme.json") {
        const auto path = folder_ / name;
        testsupport::safetensors::writeFile(path, text);
        return path;
    }

    // Returns the message of a ChatterboxError, or "built" when construction succeeds. Other
    // exceptions pass through, which is why the JSON syntax error is tested separately with
    // EXPECT_THROW.
    std::string constructionFailure(const std::string& text) {
        try {
            ChatterboxTokenizer tokenizer(write(text));
        } catch (const ChatterboxError& error) {
            return error.what();
        }
        return "built";
    }

    testsupport::TemporaryDirectory folder_;
};

TEST_F(ChatterboxTokenizerTest, EncodesTheTaggedLowerCasedDecomposedText) {
    const ChatterboxTokenizer tokenizer(write(tokenizerJSON));
    struct Row {
        std::string text, language;
        std::vector<std::int64_t> ids;
    };
    // The first row shows the whole path: "FR" is lower-cased to find "[fr]" (3), the merges give
    // "bon" (42) and "jour" (41), and each space becomes "[SPACE]" (2). The tag is joined to the
    // text with no space, so an empty text leaves just the tag's id.
    const std::vector<Row> rows = {
        {"bonjour le monde", "FR", {3, 42, 41, 2, 43, 2, 44, 45}},
        {"BONJOUR", "fr", {3, 42, 41}},
        {"", "en", {4}},
        // No "[de]" token: the tag is text, cut by the pattern into "[", "de", "]".
        {"le", "de", {9, 45, 1, 43}},
        // "é" decomposes into "e" and U+0301, which has no id.
        {"\u00e9t\u00e9", "fr", {3, 14, 1, 29, 14, 1}},
        // A "[" that starts no added token stays text, in a run of punctuation.
        {"a[b", "fr", {3, 10, 9, 11}},
        // The text is lower-cased before added tokens are cut out.
        {"a [UNK]", "fr", {3, 10, 2, 9, 30, 23, 20, 1}},
        // Equal lengths keep file order; runs of spaces each become "[SPACE]".
        {"[xx]  a", "fr", {3, 60, 2, 2, 10}},
        {"\u00c6", "en", {4, 1}},
    };
    for (const Row& row : rows) EXPECT_EQ(tokenizer.encode(row.text, row.language), row.ids) << row.text;
    EXPECT_EQ(tokenizer.unkId(), 1);
    // Added tokens are kept longest first: "[SPACE]" has seven characters, "[UNK]" five, the rest
    // four. Of the two "[xx]" entries the earlier one, id 60, is what encoding yields.
    std::vector<std::string> order;
    for (const auto& token : tokenizer.addedTokens()) order.push_back(token.content);
    EXPECT_EQ(order, (std::vector<std::string>{"[SPACE]", "[UNK]", "[fr]", "[en]", "[xx]", "[xx]"}));
}

// Ranks are positions in the merge list, and a repeated pair takes its last position. Here "o u"
// has rank 1 and "u r" rank 2, so "our" becomes "ou" + "r" and then id 10. With the first rank
// kept, "u r" would win and leave 5, 9.
TEST_F(ChatterboxTokenizerTest, MergesTakeTheLowestRankLeftmostAndALaterDuplicatesRank) {
    // "u r" comes back after "o u": its later rank loses to "o u".
    const ChatterboxTokenizer tokenizer(write(R"({"model": {"vocab": {"o": 5, "u": 6, "r": 7, "ou": 8, "ur": 9, "our": 10},
        "merges": ["u r", "o u", "u r", "ou r"]}})"));
    // There is no "[x]" token, so "[", "x" and "]" are encoded as text. None has an id, and
    // unknowns are not fused: three 1s come out. That 1 is the default, as this vocabulary has no
    // "[UNK]" entry.
    EXPECT_EQ(tokenizer.encode("our", "x"), (std::vector<std::int64_t>{1, 1, 1, 10}));
    EXPECT_EQ(tokenizer.encode("ouou", "x"), (std::vector<std::int64_t>{1, 1, 1, 8, 8}));
    EXPECT_EQ(tokenizer.unkId(), 1);
}

TEST_F(ChatterboxTokenizerTest, FilesThatAreNoTokenizer) {
    const std::string prefix = "Chatterbox asset is malformed: ";
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"[1, 2]", "tokenizer json missing model.vocab"},
        {R"({"vocab": {}})", "tokenizer json missing model.vocab"},
        {R"({"model": {"vocab": []}})", "tokenizer json missing model.vocab"},
        {R"({"model": {"vocab": {"a": 1, "b": "2"}}})", "tokenizer json: non-integer id for vocab entry 'b'"},
        {R"({"model": {"vocab": {"a": 1.5}}})", "tokenizer json: non-integer id for vocab entry 'a'"},
        {R"({"model": {"vocab": {}}, "added_tokens": [{"content": "[a]"}]})", "tokenizer json: malformed added_tokens entry"},
        {R"({"model": {"vocab": {}}, "added_tokens": [{"content": 5, "id": 1}]})", "tokenizer json: malformed added_tokens entry"},
    };
    for (const auto& [text, message] : rows) EXPECT_EQ(constructionFailure(text), prefix + message) << text;

    // An added_tokens value that is absent, not a list, or a list holding a non-object counts as
    // no added tokens, even for its well-formed entries. An object entry with a missing id or a
    // non-string content is an error instead, as in the rows above.
    for (const char* added : {R"("absent": 0)", R"("added_tokens": {"id": 1, "content": "[a]"})",
                              R"("added_tokens": [{"id": 1, "content": "[a]"}, "[b]"])"}) {
        // The id 2.0 is accepted as 2, while 1.5 was refused above: the value has to be whole, not
        // written as an integer.
        const ChatterboxTokenizer tokenizer(write(std::string(R"({"model": {"vocab": {"a": 2.0}}, )") + added + "}"));
        EXPECT_TRUE(tokenizer.addedTokens().empty()) << added;
        // Had "[a]" been kept as an added token, the tag would give the single id 1. The ids 1, 2,
        // 1 show it was split into "[", "a" and "]".
        EXPECT_EQ(tokenizer.encode("a", "a"), (std::vector<std::int64_t>{1, 2, 1, 2})) << added;
    }
    EXPECT_THROW(ChatterboxTokenizer(write("{\"model\": ")), nlohmann::json::parse_error);
}

TEST_F(ChatterboxTokenizerTest, ValidationNamesTheFirstIdOutsideTheTable) {
    const auto failure = [&](const std::string& text, std::int64_t rows) -> std::string {
        try {
            ChatterboxTokenizer(write(text)).validate(rows);
        } catch (const ChatterboxError& error) {
            return error.what();
        }
        return "valid";
    };
    const std::string prefix = "Chatterbox asset is malformed: ";
    // The highest id in the file is 61, so 62 rows are just enough and 61 are one too few.
    EXPECT_EQ(failure(tokenizerJSON, 62), "valid");
    EXPECT_EQ(failure(tokenizerJSON, 61), prefix + "tokenizer added-token id 61 for '[xx]' outside 0..<61");
    // Both "z" and "a" are outside the table. The message names "z" with 2454, the first id past
    // the end, not "a" with 3000.
    EXPECT_EQ(failure(R"({"model": {"vocab": {"z": 2454, "a": 3000, "[UNK]": 0}}})", 2454),
              prefix + "tokenizer vocab id 2454 for 'z' outside 0..<2454");
    EXPECT_EQ(failure(R"({"model": {"vocab": {"a": -1}}})", 10), prefix + "tokenizer vocab id -1 for 'a' outside 0..<10");
    // With no "[UNK]" in the vocabulary the default id 1 is checked too, and a table of one row
    // has only id 0.
    EXPECT_EQ(failure(R"({"model": {"vocab": {"a": 0}}})", 1), prefix + "tokenizer [UNK] id 1 out of range");
}

TEST(ChatterboxTokenizerPuncNorm, RulesInOrder) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"", "You need to add some text for me to talk."},
        {"   ", "."},
        {"hello world", "Hello world."},
        {" hello", "hello."},
        {"Wait...", "Wait,"},
        {"A - b", "A, b."},
        {"x ; y", "X,  y."},
        {"\u65e5\u672c\u3002", "\u65e5\u672c\u3002"},
        {"Hallo\uff01", "Hallo\uff01"},
        {"\u00dfo\ttwo\n\nlines", "SSo two lines."},
        {"He said \u201chi\u201d \u2014 it\u2019s \u2018ok\u2019", "He said \"hi\" - it's 'ok'."},
        {"Stop\u2026 go: now", "Stop,  go, now."},
        {"a \u2013 b", "A - b."},
    };
    for (const auto& [text, normalized] : rows) EXPECT_EQ(ChatterboxTokenizer::puncNorm(text), normalized) << text;
}

TEST_F(ChatterboxTokenizerTest, OneTokenizerEncodesOnManyThreadsAtOnce) {
    const ChatterboxTokenizer tokenizer(write(tokenizerJSON));
    const std::string text = "bonjour le monde [xx] \u00e9t\u00e9";
    const auto expected = tokenizer.encode(text, "fr");
    // All four slots exist before a thread starts, so the vector never moves them. Each thread
    // writes its own slot, and the slots are read after the joins.
    std::vector<std::vector<std::int64_t>> results(4);
    std::vector<std::thread> threads;
    for (auto& result : results) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) result = tokenizer.encode(text, "fr");
        });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& result : results) EXPECT_EQ(result, expected);
}

}  // namespace
}  // namespace sonavox
