/*
 * Checks the nano tokenizer from its byte table and vocabulary files to the ids it returns. A
 * fixture writes small vocabulary, merge and added-token files whose ids are easy to tell apart,
 * and each test builds a tokenizer from the files as they stand at that moment. Text is split at
 * added tokens, cut into pieces, mapped byte by byte to characters and joined by the merge rules.
 * Text clean-up is a separate static step that encode does not apply.
 */
#include "Sonavox/TTS/Chatterbox/Nano/ChatterboxNanoTokenizer.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "Sonavox/TTS/Chatterbox/ChatterboxError.hpp"
#include "Sonavox/TTS/Shared/BytesToUnicode.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"
#include "tests/support/SafetensorsFile.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

namespace st = testsupport::safetensors;

TEST(BytesToUnicode, PrintableBytesStandForThemselvesTheRestFrom256On) {
    const auto& table = bytesToUnicode();
    EXPECT_EQ(table[0], "\u0100");
    EXPECT_EQ(table[32], "\u0120");
    // The 68 remaining bytes are numbered from 256 in byte order. Bytes 0 to 32 come first and
    // take 256 to 288, so 127 is next with 289, which is hexadecimal 121.
    EXPECT_EQ(table[127], "\u0121");
    EXPECT_EQ(table[160], "\u0142");
    EXPECT_EQ(table[173], "\u0143");
    EXPECT_EQ(table['a'], "a");
    EXPECT_EQ(table[161], "\u00a1");
    EXPECT_EQ(table[255], "\u00ff");
    int themselves = 0;
    std::set<std::string> distinct;
    for (int byte = 0; byte < 256; ++byte) {
        themselves += table[byte] == platform::foundation::utf8(std::u32string(1, static_cast<char32_t>(byte)));
        distinct.insert(table[byte]);
    }
    // 94 bytes from 33 to 126, 12 from 161 to 172 and 82 from 174 to 255 make 188.
    EXPECT_EQ(themselves, 188);
    // No two bytes share a character, so the mapping can be reversed.
    EXPECT_EQ(distinct.size(), 256u);
}

// Owns the folder with the three files. A test can overwrite any of them before it calls
// tokenizer().
class ChatterboxNanoTokenizerTest : public testing::Test {
protected:
    ChatterboxNanoTokenizerTest() {
        // Every printable ASCII byte's character with the byte as id, and the merged symbols.
        nlohmann::ordered_json vocab = nlohmann::ordered_json::object();
        // A plain character keeps its byte as id, so an id below 127 in a result means that no
        // merge took place.
        for (int byte = 32; byte < 127; ++byte) vocab[bytesToUnicode()[byte]] = byte;
        const std::vector<std::string> merged = {"he", "ll", "hell", "hello", "\u0120w", "or", "\u0120wor", "ld", "xy"};
        // Ids follow the list from 1000: he is 1000, hello 1003, the word-start form of wor 1006,
        // ld 1007 and xy 1008.
        for (std::size_t i = 0; i < merged.size(); ++i) vocab[merged[i]] = 1000 + static_cast<int>(i);
        write("vocab.json", vocab.dump());
        // A version line, a blank line, a repeated rule and a carriage return are put in on
        // purpose, so the reader has to cope with each.
        write("merges.txt", "#version: 0.2\nh e\nl l\n\nhe ll\nhell o\n\u0120 w\no r\nh e\n\u0120w or\nx y\r\nl d\n");
        // One added token is the beginning of another, which makes the order of matching visible.
        write("added_tokens.json", R"({"<tag>": 2000, "<tag>!": 2001, "<eos>": 2002})");
    }

    void write(const std::string& name, const std::string& text) { st::writeFile(folder_ / name, text); }

    ChatterboxNanoTokenizer tokenizer() const {
        return ChatterboxNanoTokenizer(folder_ / "vocab.json", folder_ / "merges.txt", folder_ / "added_tokens.json");
    }

    // Returns the message of a ChatterboxError only; a JSON parse error passes through to the
    // caller.
    std::string constructionFailure() const {
        try {
            tokenizer();
        } catch (const ChatterboxError& error) {
            return error.what();
        }
        return "built";
    }

    testsupport::TemporaryDirectory folder_;
};

TEST_F(ChatterboxNanoTokenizerTest, EncodesPiecesByteByByteThroughTheMerges) {
    const auto nano = tokenizer();
    struct Row {
        std::string text;
        std::vector<std::int64_t> ids;
    };
    // In the first row the second piece is joined to 1006 and 1007 because it starts with the
    // space character. After an added token the same word has no space, so w stays 119, followed
    // by 1005 and 1007.
    const std::vector<Row> rows = {
        // The space belongs to the following word's piece.
        {"hello world", {1003, 1006, 1007}},
        {"", {}},
        {"<eos>", {2002}},
        // The longer of two added tokens wins; an added token inside a word splits it.
        {"hello<tag>!world", {1003, 2001, 119, 1005, 1007}},
        {"hel<tag>lo", {1000, 108, 2000, 108, 111}},
        // The merge line "x y" ends in a carriage return, which is part of its key.
        {"xy", {120, 121}},
        // The bytes of "é" are not in the vocabulary and are dropped; "'s" is a piece of its own.
        {"caf\u00e9's", {99, 97, 102, 39, 115}},
        {"a  b", {97, 32, 32, 98}},
        {"42!?", {52, 50, 33, 63}},
    };
    for (const Row& row : rows) EXPECT_EQ(nano.encode(row.text), row.ids) << row.text;
    std::vector<std::string> order;
    for (const auto& token : nano.addedTokens()) order.push_back(token.content);
    // Longer tokens come first so that a search in this order finds the longest match; the two of
    // equal length stand as in the file.
    EXPECT_EQ(order, (std::vector<std::string>{"<tag>!", "<tag>", "<eos>"}));
}

TEST_F(ChatterboxNanoTokenizerTest, FilesThatAreNoTokenizer) {
    const std::string prefix = "Chatterbox asset is malformed: ";
    // A float without a fraction passes as an integer, and a negative id is accepted at this
    // point, since the range is left to validate.
    write("vocab.json", R"({"a": 1, "b": 5.0, "c": -2})");
    EXPECT_EQ(constructionFailure(), "built");
    // The large number is 2^64 - 1, which does not fit a signed 64-bit id and must be refused, not
    // wrapped to -1.
    const std::vector<std::pair<std::string, std::string>> vocabularies = {
        {"[1]", "vocab.json: not an object"},
        {R"("a")", "vocab.json: not an object"},
        {R"({"a": 1, "b": 5.5})", "vocab.json: non-integer id for 'b'"},
        {R"({"a": "1"})", "vocab.json: non-integer id for 'a'"},
        {R"({"a": {"id": 1}})", "vocab.json: non-integer id for 'a'"},
        {R"({"a": 18446744073709551615})", "vocab.json: non-integer id for 'a'"},
    };
    for (const auto& [text, message] : vocabularies) {
        write("vocab.json", text);
        EXPECT_EQ(constructionFailure(), prefix + message) << text;
    }
    // An empty object is a valid vocabulary, so the failure that follows can come only from the
    // added tokens.
    write("vocab.json", "{}");
    write("added_tokens.json", R"({"<a>": null})");
    EXPECT_EQ(constructionFailure(), prefix + "added_tokens.json: non-integer id for '<a>'");
    write("added_tokens.json", R"({"<a>": 1,)");
    // Text that is not JSON at all surfaces as the parser's own exception and not as a malformed
    // asset.
    EXPECT_THROW(tokenizer(), nlohmann::json::parse_error);
}

TEST_F(ChatterboxNanoTokenizerTest, ValidationNamesTheFirstIdOutsideTheTable) {
    const auto failure = [&](std::int64_t rows) -> std::string {
        try {
            tokenizer().validate(rows);
        } catch (const ChatterboxError& error) {
            return error.what();
        }
        return "valid";
    };
    // The highest id is 2002, so 2003 rows are the fewest that hold every id.
    EXPECT_EQ(failure(2003), "valid");
    EXPECT_EQ(failure(2002), "Chatterbox asset is malformed: added-token id 2002 for '<eos>' outside 0..<2002");
    // The added tokens are out of range here as well, but the vocabulary is checked first and
    // names the error.
    EXPECT_EQ(failure(1008), "Chatterbox asset is malformed: vocab id 1008 for 'xy' outside 0..<1008");
}

TEST(ChatterboxNanoTokenizerPuncNorm, RulesInOrder) {
    // The rows reveal the order of the steps. Capitalising comes before trimming, so text with
    // leading spaces stays lower case. Spaces are collapsed before the ellipsis becomes a comma
    // and a space, which leaves two spaces after Wait. Only empty input gets the stock sentence;
    // blanks alone end up empty. The ideographic full stop does not count as an ending, so a
    // period is added.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"", "You need to add some text for me to talk."},
        {"hello   world", "Hello world."},
        {"  hello", "hello."},
        {"   ", ""},
        {"Wait\u2026 what", "Wait,  what."},
        {"a \u2026b", "A, b."},
        {"Is it?", "Is it?"},
        {"one: two", "One, two."},
        {"Wait...", "Wait..."},
        {"x ; y", "X ; y."},
        {"\u00e9t\u00e9 \u2014 \u201cok\u201d", "\u00c9t\u00e9 - \"ok\"."},
        {"end\u3002", "End\u3002."},
    };
    for (const auto& [text, normalized] : rows) EXPECT_EQ(ChatterboxNanoTokenizer::puncNorm(text), normalized) << text;
}

TEST_F(ChatterboxNanoTokenizerTest, OneTokenizerEncodesOnManyThreadsAtOnce) {
    // A single const tokenizer is shared by the threads, so encode must not change any state
    // without protection.
    const auto nano = tokenizer();
    const std::string text = "hello world<tag>! hel<eos>lo caf\u00e9";
    const auto expected = nano.encode(text);
    // Sized before the threads start, so the references they hold stay valid and each one writes
    // only its own element.
    std::vector<std::vector<std::int64_t>> results(4);
    std::vector<std::thread> threads;
    for (auto& result : results) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) result = nano.encode(text);
        });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& result : results) EXPECT_EQ(result, expected);
}

}  // namespace
}  // namespace sonavox
