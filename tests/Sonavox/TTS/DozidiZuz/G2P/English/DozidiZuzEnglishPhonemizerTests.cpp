#include "Sonavox/TTS/DozidiZuz/G2P/English/DozidiZuzEnglishPhonemizer.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "Sonavox/TTS/DozidiZuz/DozidiZuzError.hpp"
#include "platform/Log/MemoryLogSink.hpp"

namespace sonavox {
namespace {

using WordMap = DozidiZuzEnglishPhonemizer::WordMap;

// Tokens of a phoneme string, one per character of ASCII and a few IPA letters.
std::vector<std::string> tokens(const std::string& phonemes) {
    std::vector<std::string> list;
    for (std::size_t i = 0; i < phonemes.size();) {
        const auto length = (phonemes[i] & 0x80) == 0 ? 1 : (phonemes[i] & 0xE0) == 0xC0 ? 2 : 3;
        list.push_back(phonemes.substr(i, length));
        i += length;
    }
    return list;
}

class DozidiZuzEnglishPhonemizerTest : public ::testing::Test {
protected:
    void SetUp() override { previous_ = platform::log::setSink(log_); }
    void TearDown() override { platform::log::setSink(previous_); }

    DozidiZuzEnglishPhonemizer phonemizer(std::unordered_map<std::string, std::string> custom = {}) const {
        const WordMap lower{{"the", tokens("ðə")},   {"cat", tokens("kæt")},  {"horse", tokens("hɔɹs")},
                            {"dog", tokens("dɔɡ")},  {"mail", tokens("meɪl")}, {"don't", tokens("doʊnt")},
                            {"dogs", tokens("dɔɡz")}, {"'tis", tokens("tɪz")}, {"rock", tokens("ɹɑk")},
                            {"roll", tokens("ɹoʊl")}, {"us", tokens("ʌs")},    {"nasa", tokens("næsə")},
                            {"n", tokens("ən")},      {"e", tokens("i")},      {"silent", {}},
                            {"ice-cream", tokens("aɪskɹim")}};
        const WordMap caseSensitive{{"U", tokens("ju")}, {"S", tokens("ɛs")}, {"A", tokens("eɪ")},
                                    {"I", tokens("aɪ")}, {"B", tokens("bi")}, {"C", tokens("si")},
                                    {"D", tokens("di")}, {"E", tokens("i")},  {"US", tokens("ʌs")}};
        return DozidiZuzEnglishPhonemizer(lower, caseSensitive, std::move(custom), {",", ".", "'", "?"});
    }

    // Spells the key with '#' per letter and records what it was asked.
    DozidiZuzEnglishPhonemizer::Fallback recordingFallback() {
        return [this](const std::string& word) -> std::optional<std::vector<std::string>> {
            asked_.push_back(word);
            if (word == "zzz") return std::nullopt;
            if (word == "boom") throw std::runtime_error("decoder broke");
            return std::vector<std::string>{"#" + word};
        };
    }

    std::vector<std::string> asked_;
    std::shared_ptr<platform::log::MemoryLogSink> log_ = std::make_shared<platform::log::MemoryLogSink>();
    std::shared_ptr<platform::log::LogSink> previous_;
};

TEST_F(DozidiZuzEnglishPhonemizerTest, SentencesThroughTheLookupChain) {
    const struct {
        std::string text;
        std::string phonemes;
        std::vector<std::string> fallbackAsked;
    } table[] = {
        {"the cat, the dog.", "ðə kæt, ðə dɔɡ.", {}},
        {", the cat", ", ðə kæt", {}},
        {"cat & dog", "kæt dɔɡ", {}},
        {"? .", "?.", {}},
        {"don\u2019t don't don\u02bct", "doʊnt doʊnt doʊnt", {}},
        {"'Tis dogs' rock 'n' roll", "tɪz dɔɡz' ɹɑk' ən' ɹoʊl", {}},
        // Letter names win over the lexicon's "US"; lower-case "us" is a word.
        {"US AI us", "ju ɛs eɪ aɪ ʌs", {}},
        // NASA from the lexicon (by its key); five capitals spelled, six not.
        {"NASA ABCDE ABCDEA", "næsə eɪ bi si di i #abcdea", {"abcdea"}},
        {"ice-cream e-mail", "aɪskɹim i meɪl", {}},
        {"cat's horse's dog's", "kæts hɔɹsᵻz dɔɡz", {}},
        {"ice-cream's", "aɪskɹimz", {}},
        // A possessive's base never reaches the fallback: the whole word does.
        {"blick's", "#blick's", {"blick's"}},
        // An unresolved part sends the compound on: the fallback gets its key.
        {"e-zzz", "#ezzz", {"zzz", "ezzz"}},
        // An empty entry ends the lexicon lookup; the later steps still run.
        {"silent cat", "#silent kæt", {"silent"}},
        {"zzz cat", "kæt", {"zzz"}},
    };
    for (const auto& row : table) {
        asked_.clear();
        EXPECT_EQ(phonemizer().phonemize(row.text, recordingFallback()), row.phonemes) << row.text;
        EXPECT_EQ(asked_, row.fallbackAsked) << row.text;
    }
    EXPECT_EQ(log_->messagesContaining("G2P returned nil for word 'zzz' \u2014 skipping").size(), 2U);
}

TEST_F(DozidiZuzEnglishPhonemizerTest, TypographicApostrophesArePronouncedAsTheASCIIOne) {
    const std::string ascii = "'Tis the cat's's dogs' don't rock 'n' roll, ice-cream's horse's";
    const auto expected = phonemizer().phonemize(ascii, recordingFallback());
    for (const std::string apostrophe : {"\u2019", "\u2018", "\u02bc"}) {
        std::string typographic;
        for (const char c : ascii) typographic += c == '\'' ? apostrophe : std::string(1, c);
        EXPECT_EQ(phonemizer().phonemize(typographic, recordingFallback()), expected) << typographic;
    }
    EXPECT_TRUE(asked_.empty());
}

TEST_F(DozidiZuzEnglishPhonemizerTest, CustomLexiconAndFailures) {
    const auto custom = phonemizer({{"US", "ʊs"}, {"cat", "KAT"}, {"caf\u00e9", "kafe"}});
    EXPECT_EQ(custom.phonemize("US cat Cat cafe\u0301", recordingFallback()), "ʊs KAT KAT kafe");

    const auto failure = [&](const std::string& text) {
        try {
            phonemizer().phonemize(text, recordingFallback());
        } catch (const DozidiZuzError& error) {
            EXPECT_EQ(error.kind(), DozidiZuzError::Kind::inputProcessingFailed);
            return std::string(error.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(failure(" \n\t "), "DozidiZuz input processing failed: (empty input)");
    EXPECT_EQ(failure(" & zzz ! "), "DozidiZuz input processing failed: produced no phonemes for input '& zzz !'");

    EXPECT_THROW(phonemizer().phonemize("cat boom", recordingFallback()), std::runtime_error);
    EXPECT_EQ(log_->messagesContaining("G2P failed on word 'boom': decoder broke").size(), 1U);

    // Letter names that the lexicon cannot spell fall back to the word's own pronunciation.
    const DozidiZuzEnglishPhonemizer noLetters({{"ai", tokens("aɪ")}}, {}, {}, {});
    EXPECT_EQ(noLetters.phonemize("AI", recordingFallback()), "aɪ");
    EXPECT_EQ(log_->messagesContaining("Letter-name override 'AI' unspellable (missing per-letter lexicon entries); "
                                       "falling back to the bundled pronunciation")
                  .size(),
              1U);
}

// Each "'s" ending adds its suffix to the base's pronunciation, the base taken from the lexicon or
// the custom lexicon at whatever depth it is found; a base no step pronounces sends the whole word
// to the fallback.
TEST_F(DozidiZuzEnglishPhonemizerTest, PossessiveEndingsOneOrMany) {
    const DozidiZuzEnglishPhonemizer::Fallback nothing = [this](const std::string& word) {
        asked_.push_back(word);
        return std::optional<std::vector<std::string>>();
    };
    const struct {
        std::string text;
        std::string phonemes;
        std::vector<std::string> fallbackAsked;
        std::unordered_map<std::string, std::string> custom;
        bool fallback = true;
    } table[] = {
        {"cat's's", "kætsᵻz", {}},
        {"horse's's's", "hɔɹsᵻzᵻzᵻz", {}},
        {"Dog'S's", "dɔɡzᵻz", {}},
        {"don't's", "doʊnts", {}},
        {"blick's's", "#blick's's", {"blick's's"}},
        {"e-dog's's", "i dɔɡzᵻz", {}},
        // The compound's parts reach the fallback before a shorter base is tried.
        {"ice-cream's's", "#ice #cream's's", {"ice", "cream's's"}},
        {"ice-cream's's", "aɪskɹimzᵻz", {"ice"}, {}, false},
        {"e-dog's's's", "i dɔɡzᵻzᵻz", {}, {}, false},
        {"zzz-dog's's", "", {"zzz", "zzzdog's's"}, {}, false},
        {"cat's's's's", "KATSzᵻz", {}, {{"cat's's", "KATS"}}},
        {"cat's", "kæts", {}, {{"cat's's", "KATS"}}},
        {"cat's's", "#cat's's", {"cat's's"}, {{"cat's", ""}}},
    };
    for (const auto& row : table) {
        asked_.clear();
        std::string phonemes;
        try {
            phonemes = phonemizer(row.custom).phonemize(row.text, row.fallback ? recordingFallback() : nothing);
        } catch (const DozidiZuzError&) {
        }
        EXPECT_EQ(phonemes, row.phonemes) << row.text;
        EXPECT_EQ(asked_, row.fallbackAsked) << row.text;
    }
}

TEST(DozidiZuzEnglishPhonemizerStatics, KeysAndWords) {
    EXPECT_EQ(DozidiZuzEnglishPhonemizer::normalizeKey("E-Mail's!"), "email's");
    EXPECT_EQ(DozidiZuzEnglishPhonemizer::normalizeKey("Cafe\u0301 42\u00bd"), "cafe\u030142");
    EXPECT_EQ(DozidiZuzEnglishPhonemizer::splitWords("it's 'em, rock'n' x-1"),
              (std::vector<std::string>{"it's", "'em", ",", "rock'n", "'", "x-1"}));
    EXPECT_EQ(DozidiZuzEnglishPhonemizer::normalizeApostrophes("a\u2018b\u2019c"), "a'b'c");
    // A cut sequence stays as it is.
    EXPECT_EQ(DozidiZuzEnglishPhonemizer::normalizeApostrophes("\xE2\x80\u02bc\xE2"), "\xE2\x80'\xE2");
}

}  // namespace
}  // namespace sonavox
