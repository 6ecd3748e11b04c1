/*
 * Checks how a list of token ids becomes text plus a language, and how single pieces and tags are
 * looked up. The fixture writes a small vocabulary to a temporary folder and builds the tokenizer
 * from it with a list of tag ids that partly disagrees with the vocabulary. Both tests read from
 * that one table, so a change to it shifts the expected values of both.
 */
#include "Sonavox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualTokenizer.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

using Decoded = NemotronMultilingualDecoded;

class NemotronMultilingualTokenizerTest : public ::testing::Test {
protected:
    // Tags: 10 "<de>", 11 "<en>", 12 "<>", 13 "fr" without brackets, 14 no piece. 20 is "<ja>"
    // in the vocabulary but not a tag id.
    NemotronMultilingualTokenizer tokenizer() {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the constructor below reads it.
        std::ofstream(folder / "tokenizer.json") << R"({"0": "\u2581hallo", "1": "\u2581", "2": "\u2581welt", "3": "!",
            "10": "<de>", "11": "<en>", "12": "<>", "13": "fr", "20": "<ja>"})";
        return NemotronMultilingualTokenizer(folder / "tokenizer.json", {10, 11, 12, 13, 14});
    }

    testsupport::TemporaryDirectory folder;
};

// Ids 0, 1, 1, 2, 3 join to a marker run between "hallo" and "welt", which must shrink to one
// space.
TEST_F(NemotronMultilingualTokenizerTest, TheFirstTagWithAPieceSetsTheLanguageAndNoTagIsText) {
    const auto words = tokenizer();
    for (const auto& [ids, expected] : std::vector<std::pair<std::vector<std::int64_t>, Decoded>>{
             {{0, 1, 1, 2, 3}, {"hallo welt!", std::nullopt}},
             {{10, 0, 11, 2}, {"hallo welt", "de"}},
             {{14, 11, 0, 10}, {"hallo", "en"}},
             {{12, 0}, {"hallo", ""}},
             {{13, 2}, {"welt", "fr"}},
             {{20, 0}, {"<ja> hallo", std::nullopt}},
             {{}, {"", std::nullopt}}}) {
        EXPECT_EQ(words.decode(ids), expected) << ::testing::PrintToString(ids);
    }
}

TEST_F(NemotronMultilingualTokenizerTest, TagLookUpPiecesAndBrackets) {
    const auto words = tokenizer();
    EXPECT_EQ(words.langTagTokenId("de"), 10);
    // Tag look-up is case-sensitive.
    EXPECT_EQ(words.langTagTokenId("DE"), std::nullopt);
    // Id 20 spells "<ja>", but only ids in the tag list count.
    EXPECT_EQ(words.langTagTokenId("ja"), std::nullopt);
    EXPECT_EQ(words.rawToken(10), "<de>");
    EXPECT_EQ(words.rawToken(0), "\u2581hallo");
    EXPECT_EQ(words.rawToken(99), std::nullopt);
    for (const auto& [text, expected] : std::vector<std::pair<std::string, std::string>>{
             {"<de>", "de"}, {"<>", ""}, {"<", "<"}, {">", ">"}, {"<de", "<de"}, {"de>", "de>"}, {"", ""}}) {
        EXPECT_EQ(NemotronMultilingualTokenizer::stripAngleBrackets(text), expected) << text;
    }
}

}  // namespace
}  // namespace sonavox
