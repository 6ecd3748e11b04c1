#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Sonavox/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2Phonemizer.hpp"
#include "Sonavox/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2TextCleaner.hpp"
#include "Sonavox/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "platform/Log/MemoryLogSink.hpp"
#include "platform/Log/OSLog.hpp"

namespace sonavox {
namespace {

namespace cleaner = StyleTTS2TextCleaner;
using Words = StyleTTS2Phonemizer::WordMap;

TEST(StyleTTS2TextCleaner, SymbolsAreCharactersComparedInNormalForm) {
    ASSERT_EQ(cleaner::symbols().size(), 177U);
    EXPECT_EQ(cleaner::vocabularySize, 177);
    EXPECT_EQ(cleaner::dictionary().size(), 177U);
    const std::map<std::string, std::int32_t> ids{
        {"$", 0},  {";", 1},        {"\u201D", 15},   {" ", 16},  {"A", 17},       {"z", 68},
        {"ɑ", 69}, {"c\u0327", 78}, {"'\u0329", 174}, {"'", 175}, {"\u1D7B", 176}, {"\u02C8", 156}};
    // Encoding without the lead id has to give exactly one id, even for symbols made of a base
    // character and a combining mark. With the flag set, a 0 comes first, also for empty text.
    for (const auto& [symbol, id] : ids) {
        EXPECT_EQ(cleaner::encode(symbol, false), (std::vector<std::int32_t>{id})) << symbol;
    }
    EXPECT_EQ(cleaner::encode("", true), (std::vector<std::int32_t>{0}));
    EXPECT_TRUE(cleaner::encode("", false).empty());
    // n with U+0329 is no symbol and drops out whole; nothing is appended at the end.
    EXPECT_EQ(cleaner::encode("an\u0329 b", true), (std::vector<std::int32_t>{0, 43, 16, 44}));
}

class StyleTTS2PhonemizerTest : public ::testing::Test {
protected:
    void SetUp() override { previous_ = platform::log::setSink(log_); }
    void TearDown() override { platform::log::setSink(previous_); }

    // The word model: "xyzzy" fails, "zz" has no answer, any other word comes back as "ˈ" + the
    // word (so that model results are told from graphemes passed through).
    StyleTTS2Phonemizer phonemizer(Words lower, Words exact) {
        return StyleTTS2Phonemizer(std::move(lower), std::move(exact), [this](const std::string& word) {
            // Recorded before the outcome is decided, so failing and unanswered words are seen
            // too.
            asked_.push_back(word);
            if (word == "xyzzy") throw std::runtime_error("boom");
            // An empty optional means that the model has no answer. It ends in the same graphemes
            // as a thrown error but is logged with different text.
            if (word == "zz") return std::optional<std::vector<std::string>>();
            return std::optional<std::vector<std::string>>({"\u02C8", word});
        });
    }
    // Filters by level as well as category, so the caller can compare the full list of notices at
    // one level.
    std::vector<std::string> messages(platform::log::OSLogType type) const {
        std::vector<std::string> found;
        for (const auto& entry : log_->entries()) {
            if (entry.category == "StyleTTS2Phonemizer" && entry.type == type) found.push_back(entry.message);
        }
        return found;
    }

    std::shared_ptr<platform::log::MemoryLogSink> log_ = std::make_shared<platform::log::MemoryLogSink>();
    std::shared_ptr<platform::log::LogSink> previous_;
    std::vector<std::string> asked_;
};

TEST_F(StyleTTS2PhonemizerTest, WordsGoToLexiconLetterNamesModelOrGraphemesInTurn) {
    const Words lower{{"hello", {"h", "ə", "l", "O"}}, {"world", {"w", "ɜ", "ɹ", "l", "d"}}, {"don't", {"d", "O", "n", "t"}}};
    const Words exact{{"A", {"A"}}, {"I", {"I"}}, {"N", {"ɛ", "n"}}, {"S", {"ɛ", "s"}}, {"Paris", {"p", "æ", "ɹ", "ɪ", "s"}}};
    const auto words = phonemizer(lower, exact);
    // Tokens, punctuation included, are joined by single spaces. NASA is spelled from the
    // exact-case letter entries, while US has no entry for U and goes to the model whole. A
    // straight apostrophe keeps DON'T together, but the curly one splits its word into three
    // tokens. The A in the model's answer for ABCDEF becomes eɪ like one from the lexicon.
    const struct {
        std::string text;
        std::string phonemes;
        std::vector<std::string> modelWords;
    } table[] = {
        {"Hello, world!", "həloʊ , wɜɹld !", {}},
        {"  \tHELLO\n", "həloʊ", {}},
        {"Paris", "pæɹɪs", {}},
        {"DON'T", "doʊnt", {}},
        {"AI", "eɪ aɪ", {}},
        {"NASA", "ɛn eɪ ɛs eɪ", {}},
        {"ABCDEF Nasa MP3", "ˈeɪBCDEF ˈNasa ˈMP3", {"ABCDEF", "Nasa", "MP3"}},
        {"US", "ˈUS", {"US"}},
        {"don\u2019t", "ˈdon ˈ\u2019 ˈt", {"don", "\u2019", "t"}},
        {"rock-solid zz xyzzy", "ˈrock-solid zz xyzzy", {"rock-solid", "zz", "xyzzy"}},
        {"12", "ˈtwelve", {"twelve"}},
    };
    for (const auto& row : table) {
        // The phonemizer is shared by all rows and keeps adding to asked_, so each row starts from
        // an empty list.
        asked_.clear();
        EXPECT_EQ(words.phonemize(row.text), row.phonemes) << row.text;
        EXPECT_EQ(asked_, row.modelWords) << row.text;
    }
    const auto notices = messages(platform::log::OSLogType::default_);
    // The comparison covers every row's notices, so the spelled and model-answered words must add
    // none. The failure of xyzzy is missing here because it is logged at another level.
    EXPECT_EQ(notices, (std::vector<std::string>{
                           "Letter-name override 'US' unspellable (missing per-letter lexicon entries); falling back to "
                           "the bundled pronunciation",
                           "G2P returned nil for 'zz'; passing graphemes"}));
    EXPECT_EQ(log_->messagesContaining("G2P failed for 'xyzzy': boom; passing graphemes").size(), 1U);
    // Only zz and xyzzy fell through to graphemes, so just rock-solid counts as a model fallback.
    EXPECT_EQ(log_->messagesContaining("Phonemized 3 tokens \u2014 lexicon hits: 0, G2P fallback: 1").size(), 1U);

    // The failed word reaches the models as its letters.
    EXPECT_EQ(words.encode("xyzzy"), (std::vector<std::int32_t>{0, 66, 67, 68, 68, 67}));
}

TEST_F(StyleTTS2PhonemizerTest, EmptyMapsSendEveryWordToTheModelQuietly) {
    const auto words = phonemizer({}, {});
    EXPECT_EQ(words.phonemize(""), "");
    // Unicode line separators count as white space, so this is blank input and must return before
    // anything is logged.
    EXPECT_EQ(words.phonemize(" \u2028\u0085 "), "");
    EXPECT_TRUE(log_->entries().empty());
    EXPECT_EQ(words.phonemize("AI and US."), "ˈeɪaɪ ˈand ˈUS .") << "model results are expanded too";
    // AI and US both lack letter entries now, so each gives its own notice.
    EXPECT_EQ(log_->messagesContaining("Letter-name override '").size(), 2U);
    EXPECT_TRUE(log_->messagesContaining("Phonemized").empty());
    EXPECT_EQ(StyleTTS2Phonemizer::expandMisakiShorthand("AIOWYa"), "eɪaɪoʊaʊɔɪa");
}

}  // namespace
}  // namespace sonavox
