/*
 * Checks a converter from English text to phonemes, from loading its two data files up to whole
 * sentences. Most tests use a small lexicon and aux table written to a temporary folder, where
 * capital tags such as F, P, S and R in the pronunciations show which variant was picked. The
 * fixture builds that converter on first use and shares it within a test, while the loading tests
 * write files of their own. Token, letter, suffix and camel-case rules are static and run without
 * data, and one last test runs the shipped data over a system word list.
 */
#include "Sonavox/TTS/LuxTts/G2p/LuxTtsG2p.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Sonavox/TTS/LuxTts/LuxTtsError.hpp"
#include "platform/Foundation/CocoaError.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"
#include "tests/support/RawDeflateWriter.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

using Item = LuxTtsG2p::Item;
using Row = LuxTtsG2p::Row;

// Rows: key, mid, final, unstr, vowel, pause, start, rvar. Variant values carry capital tags where
// the test must tell them apart.
const char* const lexiconRows[] = {
    "hello\thəlˈoʊ",
    "world\twˈɜːld\twˈɜːldF",
    "bye\tbˈaɪ",
    "wait\twˈeɪt",
    "what\twˈʌt",
    "now\tnˈaʊ",
    "a\tɐ",
    "b\tbˈiː",
    "e\tˈiː",
    "g\tdʒˈiː",
    "don't\tdˈoʊnt",
    "caf\tkˈæf",
    "well\twˈɛl",
    "known\tnˈoʊn",
    "x-ray\tˈɛksɹeɪ",
    "cat\tkˈæt\t\t\t\tkˈætP",
    "dog\tdˈɑːɡ",
    "john\tdʒˈɑːn",
    "bus\tbˈʌs",
    "book\tbˈʊk",
    "donald\tdˈɑːnəld",
    "phone\tfˈoʊn",
    "parser\tpˈɑːɹsɚ",
    "nasa\tnˈæsɐ",
    "record\tɹˈɛkɚdR",
    "read\tɹˈiːd",
    "to\ttˈuː\ttˈuːF\ttə",
    "the\tðˈə\tðəF\tðə\tðˈi\tðəP\tðəS\tðˈəɹ",
    "for\tfˈɔː\t\tfɔː\tfˈɔːɹ",
    "at\tˈæt\t\tət\tˈæɾ",
    "of\tˈʌv\t\tɐv\tˈʌvv",
    "had\thˈæd",
    "not\tnˈɑːt",
    "won't\twˈoʊnt",
    "i\tˈaɪ",
    "and\tˈænd",
    "said\tsˈɛd\t\t\t\tsˈɛdP",
    "quietly\tkwˈaɪətli\t\t\t\tkwˈaɪətliP",
    "no\tnˈoʊ",
    "by\tbˈaɪ",
    "way\twˈeɪ",
    "kind\tkˈaɪnd",
    "red\tɹˈɛd",
    "apple\tˈæpəl",
    "my\tmˈaɪ",
    "new\tnˈuː",
    "york\tjˈɔːɹk",
    "course\tkˈɔːɹs",
};

// Some entries are here to be ignored or combined by the loader: the flag "x" has no effect, the
// number under "r" is not a pronunciation, "us" stands in both allcaps and abbrev, and pause words
// come from both "pause" and "brk". The letters leave out most of the alphabet, so a word such as
// "zeb" meets a letter without a name.
const char* const auxJson = R"({
  "phrases": {
    "of course": {"mid": "əv kˈɔːɹs", "final": "əv kˈɔːɹsF", "flags": ["x"]},
    "by the way": {"start": "bˌaɪ ðə wˈeɪ", "flags": ["$atend"]},
    "kind of": {"final": "kˈaɪndə"},
    "new york": {"mid": "nuː jˈɔːɹk", "midcap": "NY", "start": "nyS", "startcap": "NYS", "r": "nyR", "vowel": "nyV"},
    "  spaced   key ": {"mid": "x", "r": 5}
  },
  "homographs": {"record": {"verb": "ɹᵻkˈɔːɹd", "noun": "ɹˈɛkɚd"}, "read": {"past": "ɹˈɛd"}},
  "flag_sets": {"verbf": ["to", "will"], "pastf": ["had"], "nounf": ["my"], "verbsf": ["he"],
                "verbextend": ["not", "i"], "pause": ["and"], "brk": ["however"], "allcaps": ["nasa", "us"],
                "abbrev": ["us"]},
  "letters": {"a": "ˈeɪ", "b": "bˈiː", "c": "sˈiː", "e": "ˈiː", "f": "ˈɛf", "i": "ˈaɪ", "l": "ˈɛl", "m": "ˈɛm",
              "s": "ˈɛs", "u": "jˈuː", "x": "ˈɛks"}
})";

// Ends each row with a newline, the last one too, which is the layout the loader splits on.
std::string joinLines(const char* const* rows, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += std::string(rows[i]) + "\n";
    return text;
}

// Gives each test its own folder and, on demand, a converter loaded from the sample tables above.
// The folder is declared first, so it is destroyed last, after the converter.
class LuxTtsG2pTest : public ::testing::Test {
protected:
    // The stream is a temporary, so it is flushed and closed before the path is returned and the
    // loader can read the whole file. Binary mode keeps the compressed bytes unchanged on every
    // platform.
    std::filesystem::path write(const std::string& name, const std::string& bytes) {
        const auto file = folder_ / name;
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }

    // Takes the lexicon as plain text and compresses it here. A second call in the same test
    // overwrites both files, since the names are fixed.
    LuxTtsG2p load(const std::string& lexicon, const std::string& aux) {
        return LuxTtsG2p(write("lexicon.tsv.zz", testsupport::deflateRaw(lexicon)), write("aux.json", aux));
    }

    // Takes raw lexicon bytes, unlike load, so that a test can pass a broken stream. Only
    // LuxTtsError is turned into text; an exception of another type leaves the function and fails
    // the test.
    std::string loadFailure(const std::string& lexiconBytes, const std::string& aux) {
        try {
            LuxTtsG2p(write("lexicon.tsv.zz", lexiconBytes), write("aux.json", aux));
        } catch (const LuxTtsError& error) {
            EXPECT_EQ(error.kind(), LuxTtsError::Kind::tokenizerFailed);
            return error.what();
        }
        // Reached only when nothing was thrown; the word matches no expected message, so a load
        // that wrongly succeeds shows up in the comparison.
        return "loaded";
    }

    // The first call does the loading and takes no lock, so a test with threads must call this
    // once before it starts them.
    const LuxTtsG2p& g2p() {
        if (!g2p_) g2p_ = load(joinLines(lexiconRows, std::size(lexiconRows)), auxJson);
        return *g2p_;
    }

    // Joins the units with "|" so that the expected strings show where one unit ends, which a
    // space could not do because phrases contain spaces themselves. Flags left out count as false.
    std::string clause(const std::vector<Item>& items, std::vector<bool> breaks = {}) {
        breaks.resize(items.size(), false);
        std::string joined;
        for (const auto& unit : g2p().phonemizeClause(items, true, breaks)) joined += (joined.empty() ? "" : "|") + unit;
        return joined;
    }

    std::vector<Item> words(const std::vector<std::string>& texts) {
        std::vector<Item> items;
        for (const auto& text : texts) items.push_back(Item::word(text));
        return items;
    }

    testsupport::TemporaryDirectory folder_;
    std::optional<LuxTtsG2p> g2p_;
};

TEST_F(LuxTtsG2pTest, RefusesFilesThatDoNotLoad) {
    // A valid lexicon of one row. Cut by one byte it becomes the truncated case, and whole it
    // serves the aux cases, where only the JSON may be at fault.
    const std::string lexicon = testsupport::deflateRaw("a\tb\n");
    // The first byte of "not deflate" is 0x6E, whose low three bits are 110: not the last block,
    // and block type 3, which deflate reserves, hence "invalid block type". The oversized case
    // repeats a row of 1048579 bytes 48 times, about 50 million bytes against a limit of 33554432,
    // although its compressed form is small.
    const struct {
        std::string lexicon;
        std::string aux;
        std::string message;
    } cases[] = {
        {"not deflate", auxJson, "LuxTTS tokenizer failure: cannot decompress lexicon: The data couldn’t be decompressed: "
                                 "invalid block type"},
        {lexicon.substr(0, lexicon.size() - 1), auxJson,
         "LuxTTS tokenizer failure: cannot decompress lexicon: The data couldn’t be decompressed: truncated stream"},
        {testsupport::deflateRaw("a\t\xff\n"), auxJson, "LuxTTS tokenizer failure: lexicon is not UTF-8"},
        {testsupport::deflateRawRepeated(std::string(1 << 20, 'a') + "\tb\n", 48), auxJson,
         "LuxTTS tokenizer failure: cannot decompress lexicon: The data couldn’t be decompressed: output larger than "
         "33554432 bytes"},
        {lexicon, R"({"phrases": {}, "homographs": {}, "flag_sets": {}})", "LuxTTS tokenizer failure: malformed G2P aux JSON"},
        {lexicon, R"([1])", "LuxTTS tokenizer failure: malformed G2P aux JSON"},
        {lexicon, R"({"phrases": {"a b": 1}, "homographs": {}, "flag_sets": {}, "letters": {}})",
         "LuxTTS tokenizer failure: malformed G2P aux JSON"},
        {lexicon, R"({"phrases": {}, "homographs": {"a": {"verb": 1}}, "flag_sets": {}, "letters": {}})",
         "LuxTTS tokenizer failure: malformed G2P aux JSON"},
        {lexicon, R"({"phrases": {}, "homographs": {}, "flag_sets": {"pause": ["a", 2]}, "letters": {}})",
         "LuxTTS tokenizer failure: malformed G2P aux JSON"},
        {lexicon, R"({"phrases": {}, "homographs": {}, "flag_sets": {}, "letters": {"a": ["x"]}})",
         "LuxTTS tokenizer failure: malformed G2P aux JSON"},
    };
    for (const auto& c : cases) EXPECT_EQ(loadFailure(c.lexicon, c.aux), c.message) << c.aux;

    // Read and syntax errors come through as they are.
    EXPECT_THROW(LuxTtsG2p(folder_ / "missing.zz", write("aux.json", auxJson)), platform::foundation::CocoaError);
    // A lone brace is a syntax error and keeps the JSON library's own exception type, whereas
    // "[1]" above parses but has the wrong shape and is reported as malformed aux JSON.
    EXPECT_THROW(LuxTtsG2p(write("l.zz", lexicon), write("aux.json", "{")), nlohmann::json::parse_error);
}

TEST_F(LuxTtsG2pTest, ReadsLexiconRowsAndAuxTables) {
    // Nine lines give six entries: "single" has no tab, the blank line has no key, and the two
    // "again" rows share one.
    const auto loaded = load(
        "plain\tp\n"
        "Key \t\n"
        "sparse\tm\t\t\tv\n"
        "full\tm\tf\tu\tv\tp\ts\tr\textra\n"
        "single\n"
        "\n"
        "cr\tm\r\n"
        "again\tfirst\n"
        "again\tsecond\tF\n",
        auxJson);
    const auto& entries = loaded.entries();
    EXPECT_EQ(entries.size(), 6u);
    EXPECT_EQ(entries.at("plain"), (Row{"p"}));
    // The key keeps its capital and its trailing space. An empty mid stays an empty string, while
    // an empty later column, as in "sparse", counts as absent.
    EXPECT_EQ(entries.at("Key "), (Row{""}));
    EXPECT_EQ(entries.at("sparse"), (Row{"m", std::nullopt, std::nullopt, "v"}));
    // Seven values fill the row, and the eighth, "extra", is dropped.
    EXPECT_EQ(entries.at("full"), (Row{"m", "f", "u", "v", "p", "s", "r"}));
    // Rows are split at the line feed alone, so a carriage return stays in the last value.
    EXPECT_EQ(entries.at("cr"), (Row{"m\r"}));
    // For a repeated key the later row wins.
    EXPECT_EQ(entries.at("again"), (Row{"second", "F"}));
    EXPECT_FALSE(entries.count("single"));

    // The longest key, "by the way", has three words; this bounds how many words a phrase match
    // has to try.
    EXPECT_EQ(loaded.maxPhraseLength(), 3u);
    const auto& york = loaded.phrases().at("new york");
    EXPECT_EQ(york.rvar, "nyR");
    EXPECT_EQ(york.startcap, "NYS");
    EXPECT_FALSE(york.atEndOnly);
    // A flag other than "$atend" does not restrict where a phrase may stand.
    EXPECT_FALSE(loaded.phrases().at("of course").atEndOnly);
    EXPECT_TRUE(loaded.phrases().at("by the way").atEndOnly);
    EXPECT_EQ(loaded.phrases().at("by the way").flagWords, (std::vector<std::string>{"by", "the", "way"}));
    // The table key keeps its spaces as written, and only the word list is split on runs of them.
    const auto& spaced = loaded.phrases().at("  spaced   key ");
    EXPECT_EQ(spaced.flagWords, (std::vector<std::string>{"spaced", "key"}));
    // A number under a variant name reads as an absent variant, whereas a number in the homograph
    // table makes the whole load fail.
    EXPECT_EQ(spaced.rvar, std::nullopt);
    // The union of the "pause" and "brk" sets.
    EXPECT_EQ(loaded.pauseWords(), (LuxTtsG2p::WordSet{"and", "however"}));
    // "us" is also in abbrev and is taken out, so that US is spelled letter by letter while NASA
    // is read as a word.
    EXPECT_EQ(loaded.allcapsWords(), (LuxTtsG2p::WordSet{"nasa"}));
    EXPECT_EQ(loaded.verbextend(), (LuxTtsG2p::WordSet{"not", "i"}));
    EXPECT_EQ(loaded.homographs().at("record").at("verb"), "ɹᵻkˈɔːɹd");
    EXPECT_EQ(loaded.letters().at("x"), "ˈɛks");

    // The four sections must be present but may be empty. The phrase length then stays at 1, for
    // single words, and missing flag sets read as empty.
    const auto bare = load("a\tb\n", R"({"phrases": {}, "homographs": {}, "flag_sets": {}, "letters": {}})");
    EXPECT_EQ(bare.maxPhraseLength(), 1u);
    EXPECT_TRUE(bare.pauseWords().empty());
    EXPECT_TRUE(bare.verbf().empty());

    // Copies share the loaded tables.
    const LuxTtsG2p copy = loaded;
    EXPECT_EQ(&copy.entries(), &loaded.entries());
}

TEST_F(LuxTtsG2pTest, LooksUpAsWrittenThenInLowerCase) {
    const auto loaded = load("Nice\tCAP\nnice\tlow\ndon't\tdˈoʊnt\n", auxJson);
    // LuxTtsG2p::phonemizeClause gets one flag for each item, whatever the caller passed.
    EXPECT_EQ(loaded.lookup("Nice")->mid, "CAP");
    // One row is found as written and one only after lowering, so "Nice" gives CAP and "NICE"
    // gives low. A curly apostrophe is matched to the straight one in the key.
    EXPECT_EQ(loaded.lookup("NICE")->mid, "low");
    EXPECT_EQ(loaded.lookup("Don’t")->mid, "dˈoʊnt");
    EXPECT_EQ(loaded.lookup("nicer"), std::nullopt);
}

TEST(LuxTtsG2pTokens, SplitsWordsDigitsAndSingleScalars) {
    using Token = LuxTtsG2p::RawToken;
    // Offsets count Unicode scalars, not bytes: "é" runs from 3 to 4 though it takes two bytes in
    // UTF-8. Whitespace yields no token but still counts, so in the fourth case "b" starts at 2
    // after the line separator. Digits of any script form one run, and an apostrophe joins a word
    // only from inside it.
    const struct {
        std::string text;
        std::vector<Token> tokens;
    } cases[] = {
        {"don't", {{"don't", 0, 5}}},
        {"café", {{"caf", 0, 3}, {"é", 3, 4}}},
        {"3D", {{"3", 0, 1}, {"D", 1, 2}}},
        {"a\u2028b\t\u00A0٣٤x", {{"a", 0, 1}, {"b", 2, 3}, {"٣٤", 5, 7}, {"x", 7, 8}}},
        {"'tis,", {{"'", 0, 1}, {"tis", 1, 4}, {",", 4, 5}}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(LuxTtsG2p::rawTokens(c.text), c.tokens) << c.text;
}

TEST_F(LuxTtsG2pTest, AssemblesClausesAndPunctuation) {
    // A full stop between letters is spoken as a word, while one before a space ends the clause,
    // so "e.g. now" shows both. After a sentence end the next clause follows without a space, but
    // after a comma or semicolon a space is kept. A hyphen without spaces makes one compound, and
    // with spaces it leaves two words. A closed pair of brackets puts breaks around its content,
    // so "said" and "quietly" take their pause forms.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"  ( ) ", ""},
        {"Hello, world. Bye!", "həlˈoʊ, wˈɜːldF.bˈaɪ!"},
        {", hello", ", həlˈoʊ"},
        {"Wait!!", "wˈeɪt!!"},
        {"what?now", "wˈʌtnˈaʊ"},
        {"Wait… what", "wˈeɪtwˈʌt"},
        {"wait—what; now–bye", "wˈeɪt; wˈʌt; nˈaʊ; bˈaɪ"},
        {"a.b", "ɐ dˈɑːt bˈiː"},
        {"e.g. now", "ˈiː dˈɑːt dʒˈiː.nˈaʊ"},
        {"wait!now", "wˈeɪt ˈɛkskləmˌeɪʃən nˈaʊ"},
        {"a,b", "ɐ bˈiː"},
        {"well-known", "wˈɛlnˈoʊn"},
        {"well - known", "wˈɛl nˈoʊn"},
        {"x-ray", "ˈɛksɹeɪ"},
        {"don't", "dˈoʊnt"},
        {"café", "kˈæf ˈ"},
        {"said (quietly) no", "sˈɛdP kwˈaɪətliP nˈoʊ"},
        {"(said no", "sˈɛd nˈoʊ"},
        {"  hello  , ; world  ", "həlˈoʊ, ; wˈɜːldF"},
        {"hello,", "həlˈoʊ,"},
        {"123 hello", "həlˈoʊ"},
    };
    // This entry point expects numbers to be written out already, which is why the digits in "123
    // hello" leave no sound.
    for (const auto& [text, expected] : cases) EXPECT_EQ(g2p().phonemizeNormalized(text), expected) << text;
    EXPECT_EQ(g2p().phonemize("Hello, world."), "həlˈoʊ, wˈɜːldF.");
}

TEST_F(LuxTtsG2pTest, ResolvesPhrasesHomographsAndPauses) {
    // The verb reading set by "to" reaches the next word. The past reading set by "had" reaches
    // one word further: "had a read" gives the past form, and "had a b read" falls back to mid.
    // "not" is in verbextend and does not use up that reach, so "had not a read" is still past.
    const struct {
        std::vector<std::string> words;
        std::string expected;
    } cases[] = {
        // One word: its final form, or mid.
        {{"world"}, "wˈɜːldF"},
        {{"hello"}, "həlˈoʊ"},
        // Homographs from the context counters.
        {{"to", "record", "now"}, "tˈuː|ɹᵻkˈɔːɹd|nˈaʊ"},
        {{"a", "record", "now"}, "ɐ|ɹˈɛkɚdR|nˈaʊ"},
        {{"my", "record", "now"}, "mˈaɪ|ɹˈɛkɚd|nˈaʊ"},
        {{"won't", "record", "now"}, "wˈoʊnt|ɹᵻkˈɔːɹd|nˈaʊ"},
        {{"had", "a", "read", "now"}, "hˈæd|ɐ|ɹˈɛd|nˈaʊ"},
        {{"had", "a", "b", "read", "now"}, "hˈæd|ɐ|bˈiː|ɹˈiːd|nˈaʊ"},
        {{"had", "not", "a", "read", "now"}, "hˈæd|nˈɑːt|ɐ|ɹˈɛd|nˈaʊ"},
        {{"to", "I", "record", "now"}, "tˈuː|ˈaɪ|ɹᵻkˈɔːɹd|nˈaʊ"},
        {{"to", "i", "record", "now"}, "tˈuː|ˈaɪ|ɹˈɛkɚdR|nˈaʊ"},
        // A pause after two counted words, never on the last item.
        {{"cat", "and", "dog"}, "kˈæt|ˈænd|dˈɑːɡ"},
        {{"cat", "cat", "and", "dog"}, "kˈæt|kˈætP|ˈænd|dˈɑːɡ"},
        {{"cat", "cat", "and"}, "kˈæt|kˈæt|ˈænd"},
        // Phrases, longest first, with their acceptance rules and positions.
        {{"of", "course"}, "əv kˈɔːɹsF"},
        {{"of", "course", "now"}, "əv kˈɔːɹs|nˈaʊ"},
        {{"by", "the", "way"}, "bˌaɪ ðə wˈeɪ"},
        {{"by", "the", "way", "now"}, "bˈaɪ|ðˈə|wˈeɪ|nˈaʊ"},
        {{"kind", "of"}, "kˈaɪndə"},
        {{"now", "kind", "of", "cat"}, "nˈaʊ|kˈaɪnd|ˈʌv|kˈæt"},
        {{"New", "York", "now"}, "NYS|nˈaʊ"},
        {{"now", "New", "York", "now"}, "nˈaʊ|NY|nˈaʊ"},
        {{"now", "new", "york", "red"}, "nˈaʊ|nyR|ɹˈɛd"},
        {{"now", "new", "york", "apple"}, "nˈaʊ|nyV|ˈæpəl"},
        {{"now", "new", "york"}, "nˈaʊ|nˈuː jˈɔːɹk"},
        // Variants of one row from what follows.
        {{"the", "apple"}, "ðˈi|ˈæpəl"},
        {{"the", "red"}, "ðˈəɹ|ɹˈɛd"},
        {{"for", "apple"}, "fˈɔːɹ|ˈæpəl"},
        // Acronyms, camel case and unknown words.
        {{"FBI"}, "ˌɛfbˌiːˈaɪ"},
        {{"NASA"}, "nˈæsɐ"},
        {{"US"}, "jˌuːˈɛs"},
        {{"cats"}, "kˈæts"},
        {{"John's"}, "dʒˈɑːnz"},
        {{"bus's"}, "bˈʌsɪz"},
        {{"johns'"}, "dʒˈɑːnz"},
        {{"books"}, "bˈʊks"},
        {{"iPhone"}, "ˈaɪ fˈoʊn"},
        {{"XMLParser"}, "ˌɛksˌɛmˈɛl pˈɑːɹsɚ"},
        {{"McDonald's"}, "ˌɛmsˈiː dˈɑːnəldz"},
        {{"zeb"}, "ˌˌiːbˈiː"},
    };
    // An acronym puts secondary stress on all letters but the last, as in FBI. An unknown word
    // ending in s or an apostrophe form is looked up by its stem and gets the ending that fits, so
    // "bus's" becomes bˈʌs plus ɪz. "zeb" is spelled, and as "z" has no name it leaves only its
    // stress mark.
    for (const auto& c : cases) {
        std::string name;
        for (const auto& word : c.words) name += word + " ";
        EXPECT_EQ(clause(words(c.words)), c.expected) << name;
    }
}

// Flag i puts a break before item i. It therefore changes the item before it, and any phrase that
// would reach across it.
TEST_F(LuxTtsG2pTest, BreakFlagsShapeClauses) {
    // A break flag inside stops a phrase and makes the word before it take its pause form.
    EXPECT_EQ(clause(words({"of", "course", "cat"}), {false, true, false}), "ˈʌv|kˈɔːɹs|kˈæt");
    EXPECT_EQ(clause(words({"cat", "hello"}), {false, true}), "kˈætP|həlˈoʊ");
    // A break restarts the run before a pause word.
    EXPECT_EQ(clause(words({"cat", "cat", "and", "dog"}), {false, true, false, false}), "kˈætP|kˈæt|ˈænd|dˈɑːɡ");
    // Literals and compounds in a clause.
    EXPECT_EQ(clause({Item::word("the"), Item::literal("dˈɑːt"), Item::hyph({"x", "ray"}), Item::hyph({"well", "cat"})}),
              "ðəS|dˈɑːt|ˈɛksɹeɪ|wˈɛlkˈæt");
}

TEST_F(LuxTtsG2pTest, SelectsVariantsInPlace) {
    const auto none = std::optional<std::string>();
    const auto& g = g2p();
    // The rows fix the order of choice: the final form wins at the end, a following break beats
    // the unstressed form, and the unstressed form beats the start form. An unstressed form
    // borrows only the linking sound of the vowel form: "fɔː" gains the ɹ of "fˈɔːɹ", and "ət"
    // swaps its t for the flap of "ˈæɾ", while "ɐv" stays as it is.
    const struct {
        std::string word;
        bool atEnd, atStart;
        std::optional<char32_t> next;
        bool nextIsBreak, stressedAfter;
        std::string expected;
    } cases[] = {
        {"the", true, false, U'k', false, false, "ðəF"},
        {"the", false, false, U'k', false, true, "ðˈə"},
        {"the", false, false, U'k', true, false, "ðəP"},
        {"the", false, false, U'ɹ', false, true, "ðˈəɹ"},
        {"the", false, false, U'æ', false, true, "ðˈi"},
        {"the", false, true, U'k', false, true, "ðəS"},
        {"the", false, true, std::nullopt, false, false, "ðə"},
        // Unstressed forms keep a linking "ɹ" or flap before a vowel.
        {"for", false, false, U'æ', false, false, "fɔːɹ"},
        {"for", false, false, U'k', false, false, "fɔː"},
        {"at", false, false, U'ɪ', false, false, "əɾ"},
        {"of", false, false, U'ɪ', false, false, "ɐv"},
        {"to", false, false, U'ɪ', false, false, "tə"},
        {"cat", false, false, U'k', true, false, "kˈætP"},
        {"dog", false, false, U'k', true, false, "dˈɑːɡ"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(g.selectWord(c.word, none, c.atEnd, c.atStart, c.next, c.nextIsBreak, c.stressedAfter), c.expected)
            << c.word << " " << c.expected;
    }
    EXPECT_EQ(g.selectWord("record", std::string("noun"), false, false, U'k', false, false), "ɹˈɛkɚd");
    // "record" has no past entry, so the key is passed over and the lexicon's mid form is used.
    EXPECT_EQ(g.selectWord("record", std::string("past"), false, false, U'k', false, false), "ɹˈɛkɚdR");
    // Only the last part of a compound reacts to the context. "to" keeps its mid form in all four
    // of these calls, although it has final and unstressed ones.
    EXPECT_EQ(g.selectHyph({"to", "the"}, false, false, U'æ', false, false), "tˈuːðə");
    EXPECT_EQ(g.selectHyph({"to", "the"}, false, true, U'æ', false, true), "tˈuːðˈi");
    EXPECT_EQ(g.selectHyph({"to", "the"}, true, false, U'æ', false, true), "tˈuːðəF");
    EXPECT_EQ(g.selectHyph({"to", "FBI"}, false, false, U'æ', false, true), "tˈuːˌɛfbˌiːˈaɪ");
    // The parts joined by a hyphen are looked up as one word first, and "x-ray" has a row of its
    // own.
    EXPECT_EQ(g.selectHyph({"x", "ray"}, false, false, U'æ', false, true), "ˈɛksɹeɪ");
}

TEST(LuxTtsG2pRules, LettersSuffixesPartsAndPhones) {
    EXPECT_EQ(LuxTtsG2p::letterNameWithStress("ˈɛf", "ˌ"), "ˌɛf");
    // The new mark takes the place of the first old one and the other marks go; a name without
    // marks gets it in front.
    EXPECT_EQ(LuxTtsG2p::letterNameWithStress("dˌʌbəljˈuː", "ˈ"), "dˈʌbəljuː");
    EXPECT_EQ(LuxTtsG2p::letterNameWithStress("zzz", "ˈ"), "ˈzzz");
    EXPECT_EQ(LuxTtsG2p::letterNameWithStress("", "ˌ"), "ˌ");

    // The ending follows the last sound: s after a voiceless k, z after n or a vowel, and ɪz after
    // the hissing s and ʃ. An empty pronunciation stays empty.
    const std::pair<const char*, const char*> suffixes[] = {
        {"", ""}, {"kˈæt", "kˈæts"}, {"dʒˈɑːn", "dʒˈɑːnz"}, {"bˈʌs", "bˈʌsɪz"}, {"bˈæʃ", "bˈæʃɪz"}, {"bˈiː", "bˈiːz"},
    };
    for (const auto& [p, expected] : suffixes) EXPECT_EQ(LuxTtsG2p::suffixS(p), expected) << p;

    using Parts = std::vector<std::string>;
    // The last capital of a run goes with the lower-case letters after it, so XMLParser splits
    // before the P. Each digit is a part of its own, and capitals outside ASCII count as capitals.
    const std::pair<const char*, Parts> parts[] = {
        {"iPhone", {"i", "Phone"}},       {"XMLParser", {"XML", "Parser"}}, {"McDonald's", {"Mc", "Donald's"}},
        {"ABC123", {"ABC", "1", "2", "3"}}, {"hello", {"hello"}},           {"ÉCOLEÉtat", {"ÉCOLE", "État"}},
        {"a-b", {"a", "-b"}},         {"", {}},
    };
    for (const auto& [word, expected] : parts) EXPECT_EQ(LuxTtsG2p::camelParts(word), expected) << word;

    // Stress marks are skipped, because the choice of variant depends on the sound after them.
    EXPECT_EQ(LuxTtsG2p::firstPhone("ˈˌæt"), U'æ');
    EXPECT_EQ(LuxTtsG2p::firstPhone("ˈ"), std::nullopt);
}

TEST_F(LuxTtsG2pTest, SharedFromSeveralThreads) {
    const std::string text = "Hello, world. To record the record, had a read; wait—what? FBI iPhone cats well-known";
    // Also loads the shared converter, so the threads below can read g2p_ directly without racing
    // to create it.
    const auto expected = g2p().phonemizeNormalized(text);
    std::vector<std::string> results(4);
    {
        // The threads join when this inner scope closes, before the results are read. Each writes
        // only its own string, and the vector is not resized meanwhile.
        std::vector<std::jthread> threads;
        for (auto& result : results) {
            threads.emplace_back([&] {
                for (int i = 0; i < 20; ++i) result = g2p_->phonemizeNormalized(text);
            });
        }
    }
    for (const auto& result : results) EXPECT_EQ(result, expected);
}

// The shipped data: a thousand words of the word list come out in the symbols of the data itself.
TEST(LuxTtsG2pBundled, SpeaksEveryWordInTheDataSymbols) {
    const LuxTtsG2p g2p;
    // Starts with the space, punctuation and stress marks, which may come from the assembly of
    // clauses; the phoneme symbols are added from the tables. Of a lexicon row only mid is added.
    std::set<char32_t> symbols{U' ', U',', U'.', U'!', U'?', U';', U':', U'ˈ', U'ˌ'};
    const auto add = [&](const std::string& text) {
        for (const auto c : platform::foundation::unicodeScalars(text)) symbols.insert(c);
    };
    for (const auto& [word, row] : g2p.entries()) add(row.mid);
    for (const auto& [letter, name] : g2p.letters()) add(name);
    for (const auto& [key, phrase] : g2p.phrases()) {
        for (const auto& value : {phrase.mid, phrase.midcap, phrase.final, phrase.vowel, phrase.start, phrase.startcap,
                                  phrase.rvar}) {
            add(value.value_or(""));
        }
    }
    for (const auto& [word, table] : g2p.homographs()) {
        for (const auto& [key, pronunciation] : table) add(pronunciation);
    }
    EXPECT_GT(g2p.entries().size(), 100'000u);
    EXPECT_EQ(g2p.letters().size(), 26u);

    // The test needs this word list: without it the loop ends at once and the size check below
    // fails.
    std::ifstream list("/usr/share/dict/american-english");
    std::string word;
    std::string text;
    for (int i = 0, count = 0; std::getline(list, word) && count < 1000; ++i) {
        // Takes one line in 97, which spreads the thousand words over the alphabet; the last one
        // is at index 999 * 97 = 96903.
        if (i % 97 != 0) continue;
        // Cuts the words into clauses of varying length. Where both rules meet, as at count 76,
        // the full stop wins.
        text += word + (count % 11 == 10 ? ". " : count % 7 == 6 ? ", " : " ");
        ++count;
    }
    // Adds what a plain word list lacks: a homograph in context, two kinds of acronym and a
    // hyphenated compound.
    text += "I read the record to my friends at NASA, and then FBI agents live-streamed it!";
    const auto phonemes = g2p.phonemize(text);
    EXPECT_GT(phonemes.size(), 5000u);
    // Collected as text, so that a failure prints the offending symbols themselves.
    std::string unknown;
    for (const auto c : platform::foundation::unicodeScalars(phonemes)) {
        if (!symbols.count(c)) unknown += platform::foundation::utf8(std::u32string(1, c));
    }
    EXPECT_EQ(unknown, "");
    EXPECT_EQ(g2p.phonemize("Hello, world."), "həlˈoʊ, wˈɜːld.");
}

}  // namespace
}  // namespace sonavox
