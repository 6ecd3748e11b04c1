/*
 * Checks the Japanese converter against a small dictionary written for the test: text is
 * normalised, cut into words by the tokenizer, optionally joined by a word list, and then read
 * kana by kana. The fixture builds folder and tokenizer once for the whole suite, and the cases
 * share them without changing them. The kana table, the number forms and the half-width folding
 * are also checked directly, apart from any tokenizing.
 */
#include "Sonavox/TTS/DozidiZuz/G2P/Japanese/JapaneseCutlet.hpp"

#include <gtest/gtest.h>

#include "tests/support/JapaneseAssetFolder.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

class JapaneseCutletTest : public ::testing::Test {
protected:
    // The order matters: the folder must exist before the dictionary is written into it, and the
    // dictionary must be complete before the tokenizer opens it.
    static void SetUpTestSuite() {
        folder = new testsupport::TemporaryDirectory;
        testsupport::writeJapaneseDictionary(folder->path());
        tokenizer = new JapaneseTokenizer(std::make_shared<const JapaneseMecabDictionary>(folder->path()));
    }
    static void TearDownTestSuite() {
        // The tokenizer goes first because it holds the dictionary opened from files in the
        // folder.
        delete tokenizer;
        delete folder;
    }

    // With the default empty list no tokens are joined, so the cases show the tokenizer's own word
    // borders.
    static std::string phonemize(std::string_view text, std::unordered_set<std::string> words = {}) {
        return JapaneseCutlet::phonemize(text, *tokenizer, JapaneseCutlet::WordList(std::move(words)));
    }

    static inline testsupport::TemporaryDirectory* folder = nullptr;
    static inline JapaneseTokenizer* tokenizer = nullptr;
};

TEST_F(JapaneseCutletTest, TablesAreComplete) {
    EXPECT_EQ(JapaneseCutlet::kanaTable().size(), 189U);
    EXPECT_EQ(JapaneseCutlet::sutegana().size(), 8U);
    EXPECT_EQ(JapaneseCutlet::odoriji().size(), 6U);
    EXPECT_EQ(JapaneseCutlet::katakanaPhoneticExtensions().size(), 16U);
    // A row for each kind of entry, the irregular readings among them.
    const std::pair<const char*, const char*> rows[] = {
        {"ゔょ", "bʲo"}, {"・", " "},     {"\u3099", ""},  {"\u309A", ""},  {"ぢ", "ʥi"},   {"づ", "zɨ"},
        {"ゐ", "i"},     {"を", "o"},     {"ゎ", "βa"},    {"ゖ", "ke"},     {"ヸ", "vʲi"},  {"ヺ", "vo"},
        {"いぇ", "je"},  {"くぁ", "kᵝa"}, {"つぃ", "ʦʲi"}, {"とぅ", "tɯ"},  {"ゔゅ", "bʲɨ"}, {"ふゅ", "ɸʲɨ"},
        {"ぢょ", "ʥo"},  {"『", "“"},     {"》", ")"},     {"～", "—"},      {"«", "“"},     {"»", "”"},
    };
    for (const auto& [key, phonemes] : rows) {
        const auto found = JapaneseCutlet::kanaTable().find(key);
        ASSERT_NE(found, JapaneseCutlet::kanaTable().end()) << key;
        EXPECT_EQ(found->second, phonemes) << key;
    }
    // ん changes with the sound that follows (sampo, saŋka, saɴ) and ゝ repeats the kana before it
    // (kaka), so neither can have a fixed row.
    for (const auto* absent : {"ア", "ん", "っ", "ゝ", "ー"}) EXPECT_FALSE(JapaneseCutlet::kanaTable().contains(absent)) << absent;
}

// ゞ repeats the previous kana with voicing, so かゞ gives kaɡa, but あ has no voiced partner and あゞ
// stays a. Marks that need a kana before them, such as ゃ or ゝ, give nothing when they stand alone.
TEST_F(JapaneseCutletTest, KanaReadingsFollowTheContextRules) {
    const struct {
        const char* text;
        const char* phonemes;
    } cases[] = {
        {"きゃ", "kʲa"},            {"みぇ", "mʲe"},          {"っゃ", ""},               {"ゃ", ""},
        {"がっこー", "ɡaʔkoː"},     {"さんぽ", "sampo"},      {"さんか", "saŋka"},        {"さんにん", "saɲɲiɴ"},
        {"さんど", "sando"},        {"さん", "saɴ"},          {"さんあ", "saɴa"},         {"んま", "mma"},
        {"さんちゃ", "saɲʨa"},      {"ふぁいと", "ɸaito"},    {"でぃー", "dʲiː"},         {"うぃ", "βi"},
        {"かゝ", "kaka"},           {"かゞ", "kaɡa"},         {"あゞ", "a"},              {"ゝ", ""},
        {"カヽ", "kaka"},           {"ハヾ", "haba"},         {"コーヒー", "koːçiː"},     {"ヴァイオリン", "vaioɾʲiɴ"},
        {"ヷ", "va"},               {"ヵ", "ka"},             {"ぱっ", "paʔ"},
    };
    for (const auto& [text, phonemes] : cases) EXPECT_EQ(phonemize(text), phonemes) << text;
    EXPECT_EQ(phonemize(""), "");
}

TEST_F(JapaneseCutletTest, WordsAreLaidOutWithSpacesAndPunctuation) {
    const struct {
        const char* text;
        const char* phonemes;
    } cases[] = {
        {"本箱", "hoɴ bako"},
        {"本「箱」。", "hoɴ “bako”."},
        {"東京、本！", "toːkʲoː, hoɴ!"},
        {"（本）【箱】", "«hoɴ» [bako]"},
        {"本・箱", "hoɴ bako"},
        {"本〜箱", "hoɴ — bako"},
        {"猫ね", "neko ne"},          // a reading from the kana field, and from the surface
        {"日本語", "ɲiʔpoɴ ɡo"},       // っ within a word
        {"abc本 Xy", "abc hoɴ Xy"},   // letters copied
        {"漢", ""},                    // an unknown kanji has no reading
        {"漢本", "hoɴ"},
        // ʔ takes no space on either side, except after punctuation and before quotation marks.
        {"切って", "kʲiʔte"},
        {"本っと", "hoɴʔto"},
        {"本。っと", "hoɴ. ʔto"},
        {"切っ「本」", "kʲiʔ “hoɴ”"},
        {"切っ", "kʲiʔ"},
    };
    for (const auto& [text, phonemes] : cases) EXPECT_EQ(phonemize(text), phonemes) << text;
}

TEST_F(JapaneseCutletTest, WordListJoinsTokensOfOneTypeOnly) {
    // Joined, ん sees the ば of the next token.
    EXPECT_EQ(phonemize("本箱", {"本箱"}), "hombako");
    // The entry 箱で overlaps 本箱 and leaves no trace in the result: 本箱 is joined in both places and
    // です stays a word of its own.
    EXPECT_EQ(phonemize("本箱です本箱", {"本箱", "箱で"}), "hombako desɨ hombako");
    // The longest entry wins over a shorter one.
    EXPECT_EQ(phonemize("本箱切って", {"本箱", "本箱切って"}), "hombakokʲiʔte");
    // Letters and a reading word are of different types.
    EXPECT_EQ(phonemize("本abc", {"本abc"}), "hoɴ abc");
}

TEST_F(JapaneseCutletTest, NormalisesNumbersAndForms) {
    // A wave dash is read as から only between numbers; around x it stays. Number readings get a
    // space in front. The comma in 3,000 is not taken as a thousands separator: the two sides are
    // read on their own, and 000 becomes a single ゼロ.
    const struct {
        const char* text;
        const char* normalized;
    } cases[] = {
        {"2〜3", " にから さん"},
        {"2～3", " にから さん"},
        {"〜x〜", "〜x〜"},
        {"ㇰㇹ", "クホ"},
        {"１２個", " じゅうに個"},
        {"①", " いち"},
        {"か\u3099", "が"},
        {"3,000", " さん, ゼロ"},
        {"ｶﾞ", "ガ"},
    };
    for (const auto& [text, normalized] : cases) EXPECT_EQ(JapaneseCutlet::normalize(text), normalized) << text;
    EXPECT_EQ(phonemize("2〜3"), "ɲikaɾa saɴ");

    // ヷ, ヺ, ー, the iteration marks and the middle dot pass through unchanged, as do Latin letters.
    EXPECT_EQ(JapaneseCutlet::katakanaToHiragana("ァカヴヵヶーヷヺヽヾ・abc"), "ぁかゔゕゖーヷヺヽヾ・abc");

    // A half-width kana and its following sound mark fold into one character, so ｶﾞ becomes ガ,
    // while a mark with no kana before it becomes the combining U+3099. The full-width tilde turns
    // into a wave dash before a digit, Arabic-Indic ones included, but not before a letter.
    const struct {
        const char* text;
        const char* folded;
    } folds[] = {
        {"ｶﾞｷﾞ", "ガギ"}, {"ｱｲ｡ｰ", "アイ。ー"}, {"～1", "〜1"}, {"～١", "〜١"}, {"～a", "～a"}, {"ｶ1ﾊﾟ", "カ1パ"}, {"ﾞ", "\u3099"},
    };
    for (const auto& [text, folded] : folds) EXPECT_EQ(JapaneseCutlet::foldingHalfWidthForms(text), folded) << text;

    for (const auto* digit : {"1", "١", "９"}) EXPECT_TRUE(JapaneseCutlet::isDecimalDigit(digit)) << digit;
    // Exactly one decimal digit is required: 12 is too long, the empty text too short, and ½ and ①
    // have numeric values without being decimal digits.
    for (const auto* other : {"12", "a", "½", "①", ""}) EXPECT_FALSE(JapaneseCutlet::isDecimalDigit(other)) << other;
}

}  // namespace
}  // namespace sonavox
