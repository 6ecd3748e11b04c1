#include "Sonavox/TTS/DozidiZuz/G2P/Japanese/JapaneseTokenizer.hpp"

#include <gtest/gtest.h>

#include "tests/support/MecabDictionaryFiles.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {

void PrintTo(const JapaneseTokenizer::Word& word, std::ostream* out) {
    *out << "{" << word.surface << ", " << word.pron << ", " << word.kana << ", " << word.charType << ", "
         << (word.isUnknown ? "unknown" : "known") << "}";
}

namespace {

using namespace testsupport;
using Word = JapaneseTokenizer::Word;
using Words = std::vector<Word>;

enum Category { other, space, kanji, katakana, hiragana };

// Words of context 1 except の (2); 語 also as a word whose right context 9 lies outside the
// matrix. Connections: 東 to 京都 and any word to の are dear, and every path pays 100 at the end.
std::shared_ptr<const JapaneseMecabDictionary> fixtureDictionary(const TemporaryDirectory& folder) {
    const std::vector<MecabWord> system{
        {"東京", 1, 1, 100, "名詞,トーキョー,とうきょう"}, {"東", 1, 3, 50, "名詞,ヒガシ,ひがし"},
        {"京都", 1, 1, 30, "名詞,キョート,きょうと"},       {"京", 1, 1, 60, "名詞,キョー,きょう"},
        {"都", 1, 1, 10, "名詞,ト,と"},                     {"の", 2, 2, 5, "助詞,ノ,*"},
        {"カタ", 1, 1, 500, "名詞,カタ,かた"},              {"語", 1, 1, 100, "名詞,ゴ,ご"},
        {"語", 1, 9, 150, "名詞,ゴー,ごう"},
    };
    const std::vector<MecabWord> unknown{
        {"DEFAULT", 1, 1, 1000, "記号"}, {"KANJI", 1, 1, 400, "名詞"}, {"KATAKANA", 1, 1, 300, "名詞"}};
    const auto kanjiInfo = mecabCharInfo(1 << kanji, kanji, 2, false, false);
    std::map<char32_t, std::uint32_t> chars{{U' ', mecabCharInfo(1 << space, space, 0, false, false)}};
    for (const char32_t c : std::u32string(U"東京都漢字語本")) chars[c] = kanjiInfo;
    for (const char32_t c : std::u32string(U"カタナ")) chars[c] = mecabCharInfo(1 << katakana, katakana, 0, true, true);
    for (const char32_t c : std::u32string(U"のぬ")) chars[c] = mecabCharInfo(1 << hiragana, hiragana, 0, false, false);
    std::vector<int> costs(16, 0);
    costs[3 + 4 * 1] = 1000;   // 東 (right 3) before 京都 (left 1)
    costs[1 + 4 * 2] = 1000;   // any word before の
    costs[1 + 4 * 0] = 100;    // a word of context 1 at the end
    writeMecabDictionary(folder.path(), mecabLexiconFile(system, 4, 4), mecabLexiconFile(unknown, 4, 4),
                         mecabCharFile({"DEFAULT", "SPACE", "KANJI", "KATAKANA", "HIRAGANA"}, chars,
                                       mecabCharInfo(1 << other, other, 0, true, false)),
                         mecabMatrixFile(4, 4, costs));
    return std::make_shared<const JapaneseMecabDictionary>(folder.path());
}

Word known(const std::string& surface, const std::string& pron, const std::string& kana) {
    return {surface, pron, kana, kanji, false};
}
Word unknownWord(const std::string& surface, int category) { return {surface, "", "", category, true}; }

class JapaneseTokenizerTest : public ::testing::Test {
protected:
    TemporaryDirectory folder;
    JapaneseTokenizer tokenizer{fixtureDictionary(folder)};
};

TEST_F(JapaneseTokenizerTest, PicksThePathOfLeastWordAndConnectionCost) {
    const Word tokyo = known("東京", "トーキョー", "とうきょう");
    const Word to = known("都", "ト", "と");
    EXPECT_EQ(tokenizer.tokenize("京都"), (Words{known("京都", "キョート", "きょうと")}));
    // 東 + 京都 is cheaper by word costs, but the connection between them is dear.
    EXPECT_EQ(tokenizer.tokenize("東京都"), (Words{tokyo, to}));
    // The particle's reading keeps an empty kana field for "*"; its category is its first character's.
    EXPECT_EQ(tokenizer.tokenize("都の"), (Words{to, {"の", "ノ", "", hiragana, false}}));
    EXPECT_TRUE(tokenizer.tokenize("").empty());
}

TEST_F(JapaneseTokenizerTest, WhiteSpaceJoinsNoWordButBridgesTheLattice) {
    const Word tokyo = known("東京", "トーキョー", "とうきょう");
    const Word to = known("都", "ト", "と");
    for (const auto* text : {"東京 都", "  東京\t\u3000都\n", "東京\u2028都 "}) EXPECT_EQ(tokenizer.tokenize(text), (Words{tokyo, to})) << text;
    for (const auto* text : {" ", " \t\n\u3000", "\u0085"}) EXPECT_TRUE(tokenizer.tokenize(text).empty()) << text;
    // A word after white space still connects to the word before it: の stays dear after 都.
    EXPECT_EQ(tokenizer.tokenize("語 の").front().pron, "ゴー");
}

TEST_F(JapaneseTokenizerTest, TextNothingCoversGivesNoWords) {
    // ぬ has no word and its category no unknown entry, so nothing reaches 京.
    EXPECT_TRUE(tokenizer.tokenize("東ぬ京").empty());
    EXPECT_TRUE(tokenizer.tokenize("ぬ").empty());
}

TEST_F(JapaneseTokenizerTest, UnknownWordsFollowTheirCategory) {
    // Grouped and invoked even where a word exists: the whole run is one cheaper unknown word.
    EXPECT_EQ(tokenizer.tokenize("カタカナ"), (Words{unknownWord("カタカナ", katakana)}));
    EXPECT_EQ(tokenizer.tokenize("カタ"), (Words{unknownWord("カタ", katakana)}));
    EXPECT_EQ(tokenizer.tokenize("カタの").front(), unknownWord("カタ", katakana));
    // Not grouped, up to two characters: three characters take two words, and of the two equal
    // paths the one whose last word was made first (漢 | 字本) wins.
    EXPECT_EQ(tokenizer.tokenize("漢字本"), (Words{unknownWord("漢", kanji), unknownWord("字本", kanji)}));
    EXPECT_EQ(tokenizer.tokenize("漢字"), (Words{unknownWord("漢字", kanji)}));
    // A character of another category ends the lengths.
    EXPECT_EQ(tokenizer.tokenize("漢カ"), (Words{unknownWord("漢", kanji), unknownWord("カ", katakana)}));
    // Characters beyond U+FFFE, and the text's U+FFFD repairs, read the map entry of U+0000.
    EXPECT_EQ(tokenizer.tokenize("😀😀a"), (Words{unknownWord("😀😀a", other)}));
    EXPECT_EQ(tokenizer.tokenize("\xFF"), (Words{unknownWord("\uFFFD", other)}));
}

TEST_F(JapaneseTokenizerTest, AContextOutsideTheMatrixCostsNoConnection) {
    // 語 of right context 9 costs 150 against 100 + 100 for the end of the text with context 1.
    EXPECT_EQ(tokenizer.tokenize("語"), (Words{known("語", "ゴー", "ごう")}));
    // ... and it avoids the dear connection to の.
    EXPECT_EQ(tokenizer.tokenize("語の").front().pron, "ゴー");
    EXPECT_EQ(tokenizer.tokenize("語語"), (Words{known("語", "ゴ", "ご"), known("語", "ゴー", "ごう")}));
}

}  // namespace
}  // namespace sonavox
