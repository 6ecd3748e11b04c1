/*
 * Checks a lexicon of user-written readings from its text form to its lookup. Lines are parsed
 * into words with pinyin or verbatim bopomofo tokens, bad input is reported through one error
 * type, and the result is searched for the longest word at a position. Files take the same route
 * after a UTF-8 check, and two lexicons can be merged.
 */
#include "Sonavox/TTS/DozidiZuz/G2P/Mandarin/MandarinCustomLexicon.hpp"

#include <gtest/gtest.h>

#include "Sonavox/TTS/DozidiZuz/DozidiZuzError.hpp"
#include "tests/support/MecabDictionaryFiles.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

using Lexicon = MandarinCustomLexicon;
using MandarinPinyinNormalizer::Syllable;
using Tokens = std::vector<Lexicon::Token>;

// Returns the error text, or "parsed" when nothing was thrown, so a text that is wrongly accepted
// shows up as a plain mismatch in the caller's comparison.
std::string failure(std::string_view text) {
    try {
        Lexicon::parse(text);
    } catch (const DozidiZuzError& error) {
        EXPECT_EQ(error.kind(), DozidiZuzError::Kind::inputProcessingFailed);
        return error.what();
    }
    return "parsed";
}

std::string message(const std::string& text) { return "DozidiZuz input processing failed: MandarinCustomLexicon: " + text; }

// The one text mixes tabs, runs of spaces, indented lines and four line endings: \n, \r\n, a lone
// \r and U+2028. Pinyin is lower-cased and ü becomes v, so CHONG2 is stored as "chong" and lü4 as
// "lv".
TEST(MandarinCustomLexicon, ParsesWordsWithPinyinAndBopomofoTokens) {
    const auto lexicon = Lexicon::parse(
        "# overrides\n\n  银行 yin2 hang2  \n行\t@ㄏㄤ2\r\n重庆\tCHONG2\t\tqing4\r绿 lü4\u2028花儿 hua1 er5\n  # another comment\n");
    EXPECT_EQ(lexicon.count(), 5U);
    // Length counts characters, not bytes: 银行 is 2 although it takes six bytes in UTF-8.
    EXPECT_EQ(lexicon.maxKeyCharCount(), 2);
    EXPECT_EQ(lexicon.entries().at("银行"), (Tokens{Syllable{"yin", 2}, Syllable{"hang", 2}}));
    EXPECT_EQ(lexicon.entries().at("行"), (Tokens{Lexicon::Bopomofo{"ㄏㄤ2"}}));
    EXPECT_EQ(lexicon.entries().at("重庆"), (Tokens{Syllable{"chong", 2}, Syllable{"qing", 4}}));
    EXPECT_EQ(lexicon.entries().at("绿"), (Tokens{Syllable{"lv", 4}}));
    // An "er" written in the lexicon is an r suffix.
    EXPECT_EQ(lexicon.entries().at("花儿"), (Tokens{Syllable{"hua", 1}, Syllable{"er", 5, false, true}}));
    // Equality compares the parsed entries, so the spacing between tokens leaves no trace.
    EXPECT_EQ(Lexicon::parse("银行\tyin2   hang2"), Lexicon::parse("银行 yin2 hang2"));

    for (const auto* text : {"", "# only\n\n   \n#x y\n", "\r\n\r\n"}) EXPECT_TRUE(Lexicon::parse(text).isEmpty()) << text;
    EXPECT_EQ(Lexicon::parse("# a comment\r\nx zi4\r\n"), Lexicon::parse("x zi4"));
    // After @ the text is kept as written, without a pinyin check; each of its characters only has
    // to be in the vocabulary, which includes some punctuation and hanzi.
    EXPECT_EQ(Lexicon::parse("字 @ㄅ…“”/5 @用").entries().at("字"), (Tokens{Lexicon::Bopomofo{"ㄅ…“”/5"}, Lexicon::Bopomofo{"用"}}));
}

TEST(MandarinCustomLexicon, RejectsBadLinesAndTokensInFileOrder) {
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {"银行 yin2\n\n  孤单  \n", "line 3 has no tokens: '孤单'"},
        {"行 xing2\n# x\n行 hang2\n", "duplicate word '行' on line 3"},
        {"行 zi0", "'行' has invalid pinyin token 'zi0' (expected base+tone-digit, e.g. 'zi4')"},
        {"行 zi6", "'行' has invalid pinyin token 'zi6' (expected base+tone-digit, e.g. 'zi4')"},
        {"行 zi", "'行' has invalid pinyin token 'zi' (expected base+tone-digit, e.g. 'zi4')"},
        {"行 4", "'行' has invalid pinyin token '4' (expected base+tone-digit, e.g. 'zi4')"},
        {"行 yo1", "'行' token 'yo1' parsed but MandarinBopomofoMap can't encode it"},
        {"行 @", "'行' has a bare '@' token"},
        {"行 @abc", "'行' bopomofo token contains char 'a' that is not in the v1.1-zh vocab"},
        {"行 @ㄏ6", "'行' bopomofo token contains char '6' that is not in the v1.1-zh vocab"},
        // The first bad word in file order is reported, whatever the map's order.
        {"甲 zi4\n乙 bad1x\n丙 @q\n丁 @r\n", "'乙' has invalid pinyin token 'bad1x' (expected base+tone-digit, e.g. 'zi4')"},
        {"丙 @q\n乙 bad1x\n", "'丙' bopomofo token contains char 'q' that is not in the v1.1-zh vocab"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(failure(text), message(expected)) << text;

    // Entries are handed over directly here, because a line of text is split at white space and so
    // can't yield an empty word or an empty token.
    const auto built = [](const std::vector<std::pair<std::string, std::vector<std::string>>>& entries) {
        try {
            Lexicon::fromTokenTexts(entries);
        } catch (const DozidiZuzError& error) {
            return std::string(error.what());
        }
        return std::string("built");
    };
    EXPECT_EQ(built({{"", {"zi4"}}}), message("empty word"));
    EXPECT_EQ(built({{"字", {}}}), message("'字' has no tokens"));
    EXPECT_EQ(built({{"字", {"zi4", ""}}}), message("'字' has an empty token"));
}

TEST(MandarinCustomLexicon, LoadsUTF8FilesOnly) {
    testsupport::TemporaryDirectory folder;
    testsupport::writeMecabFile(folder / "lexicon.txt", "银行 yin2 hang2\n");
    EXPECT_EQ(Lexicon::load(folder / "lexicon.txt").count(), 1U);
    // The same path is written again, so the second load must read the file anew and fail on the
    // \xFF byte.
    testsupport::writeMecabFile(folder / "lexicon.txt", "银行 yin2 \xFF\n");
    try {
        Lexicon::load(folder / "lexicon.txt");
        ADD_FAILURE() << "loaded a file that is not UTF-8";
    } catch (const DozidiZuzError& error) {
        EXPECT_EQ(error.what(), message("file is not valid UTF-8 at " + (folder / "lexicon.txt").string()));
    }
    // Only the fact that it throws is checked; the error type for a missing file is left open.
    EXPECT_ANY_THROW(Lexicon::load(folder / "missing.txt"));
}

TEST(MandarinCustomLexicon, MatchesTheLongestWordAndMerges) {
    // The last key is two code points, a letter and a combining accent, yet counts as one
    // character. The maximum key length therefore stays 2, and the match below has length 1.
    const auto lexicon = Lexicon::parse("银 yin2\n银行 yin2 hang2\n行 xing2\nе\u0301 @ㄜ1\n");
    const std::vector<std::string> characters{"去", "银", "行", "е\u0301"};
    // 银 alone is also an entry, but 银行 is longer and wins. The match holds the number of
    // characters used, by which a caller can move on, and the tokens. Position 4 is just past the
    // end and gives no match.
    EXPECT_EQ(lexicon.longestMatch(characters, 1), (Lexicon::Match{2, {Syllable{"yin", 2}, Syllable{"hang", 2}}}));
    EXPECT_EQ(lexicon.longestMatch(characters, 2), (Lexicon::Match{1, {Syllable{"xing", 2}}}));
    EXPECT_EQ(lexicon.longestMatch(characters, 3), (Lexicon::Match{1, {Lexicon::Bopomofo{"ㄜ1"}}}));
    EXPECT_EQ(lexicon.longestMatch(characters, 0), std::nullopt);
    EXPECT_EQ(lexicon.longestMatch(characters, 4), std::nullopt);
    EXPECT_EQ(Lexicon::empty().longestMatch(characters, 1), std::nullopt);
    EXPECT_EQ(lexicon.maxKeyCharCount(), 2);

    // On a shared word the argument's entry replaces the receiver's, so 行 ends as hang2, and the
    // longest key length grows from 1 to 2.
    const auto merged = Lexicon::parse("行 xing2").merged(Lexicon::parse("行 hang2\n银行 yin2 hang2"));
    EXPECT_EQ(merged.count(), 2U);
    EXPECT_EQ(merged.entries().at("行"), (Tokens{Syllable{"hang", 2}}));
    EXPECT_EQ(merged.maxKeyCharCount(), 2);
    EXPECT_EQ(Lexicon::empty().maxKeyCharCount(), 0);
    EXPECT_TRUE(Lexicon::empty().isEmpty());
}

}  // namespace
}  // namespace sonavox
