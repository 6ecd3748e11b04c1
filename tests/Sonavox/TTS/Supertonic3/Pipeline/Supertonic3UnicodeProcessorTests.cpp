/*
 * Checks how text becomes fixed-width rows of ids and matching float masks. Most tests use an
 * identity indexer, where a scalar's id is its own value, so an expected row can be written as the
 * preprocessed text followed by zeros. Preprocessing puts the language tags round the text before
 * its length is measured, so the tags and an added full stop count towards the 128 positions.
 * Refusals are caught by a helper and compared by kind and exact message, and the indexer file is
 * written to a temporary folder before it is loaded.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "Sonavox/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3UnicodeProcessor.hpp"
#include "Sonavox/TTS/Supertonic3/Supertonic3Error.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

using Ids = std::vector<std::int64_t>;

// An indexer that maps every scalar below `size` to its own value.
Supertonic3UnicodeProcessor identity(std::size_t size = 0x3000) {
    // The default of 0x3000 entries covers ASCII, the combining accents near U+0300 and the Hangul
    // jamo from U+1100, which is what the encoded texts here decompose to. A scalar past the end
    // would come out as -1 instead of its own value.
    Ids indexer(size);
    std::iota(indexer.begin(), indexer.end(), 0);
    return {indexer};
}

// The ids the identity indexer gives a text of scalars: the scalars, then zeros up to 128.
Ids padded(const std::u32string& scalars) {
    // The text must have at most 128 scalars, because the loop below writes by index without a
    // bounds check.
    Ids row(128, 0);
    for (std::size_t index = 0; index < scalars.size(); ++index) row[index] = scalars[index];
    return row;
}

// Gives 1.0 for each position that holds a scalar and 0.0 for the padding after it. `ones` may be
// 0 to 128, and 128 leaves no padding.
std::vector<float> maskRow(std::size_t ones) {
    std::vector<float> row(128, 0.0F);
    std::fill_n(row.begin(), ones, 1.0F);
    return row;
}

// Runs an encode that should be refused and hands back the error, so that a test can look at both
// its kind and its text. An encode that succeeds is recorded as a failure, and the error returned
// then has a kind that none of the table's rows expects.
Supertonic3Error encodeError(const std::vector<std::string>& texts, const std::vector<std::string>& languages) {
    try {
        identity().encode(texts, languages);
    } catch (const Supertonic3Error& error) {
        return error;
    }
    ADD_FAILURE() << "encoded";
    return Supertonic3Error::notInitialized();
}

// A full stop is added when the text that remains is not empty and does not end in a closing mark:
// "Hello world" gains one, "Really?" does not, and an empty text gives just the two tags.
// `preprocess` is static, so no indexer takes part.
TEST(Supertonic3UnicodeProcessor, PreprocessNormalisesReplacesAndFrames) {
    const struct {
        std::string text;
        std::string lang;
        std::string expected;
    } table[] = {
        {"Hello world", "en", "<en>Hello world.</en>"},
        {"Really?", "en", "<en>Really?</en>"},
        {"", "en", "<en></en>"},
        // Compatibility decomposition: ligatures, full-width forms, accents, Hangul syllables.
        {"\uFB01ne \uFF21\uFF22", "en", "<en>fine AB.</en>"},
        {"Caf\u00E9", "fr", "<fr>Cafe\u0301.</fr>"},
        {"\uD55C", "ko", "<ko>\u1112\u1161\u11AB.</ko>"},
        // The four pictograph ranges.
        {"I \u2764 you \U0001F600\U0001F680\U0001F1E9\U0001F1EA \U0001F64F\U0001FAFF\u2600\u27BF", "en", "<en>I you.</en>"},
        {"\U0001F2FF\U0001F650\u25FF\u27C0", "en", "<en>\U0001F2FF\U0001F650\u25FF\u27C0.</en>"},
        // The symbol replacements; the non-breaking hyphen and the acute accent decompose first.
        {"a\u2013b\u2014c_d\u201Ce\u201Df\u2018g\u2019h`i[j]k|l/m#n\u2192o\u2190p", "en",
         "<en>a-b-c d\"e\"f'g'h'i j k l m n o p.</en>"},
        {"a\u2011b x\u00B4", "en", "<en>a\u2010b x \u0301.</en>"},
        {"a\u00A9b\\c", "en", "<en>abc.</en>"},
        {"Mail me@home, e.g., now i.e., later", "en", "<en>Mail me at home, for example, now that is, later.</en>"},
        {"Hi , there . Yes ! No ? A ; b : c 'd", "en", "<en>Hi, there. Yes! No? A; b: c'd.</en>"},
        {"x  , y", "en", "<en>x , y.</en>"},
        // Grave accents have become apostrophes, and spaces before apostrophes are gone.
        {"He said \"\"\"hi\"\" ''ok'' ``x``", "en", "<en>He said \"hi\"'ok'x'</en>"},
        {"  a\t\n b\u00A0c\u2028d\u3000e  ", "en", "<en>a b c d e.</en>"},
        {"na text", "na", "<na>na text.</na>"},
    };
    for (const auto& row : table) {
        EXPECT_EQ(Supertonic3UnicodeProcessor::preprocess(row.text, row.lang), row.expected) << row.text;
    }
}

// The mark must come through unchanged and be followed directly by the closing tag, so this also
// shows that normalisation leaves the CJK brackets and the angle quotes as they are.
TEST(Supertonic3UnicodeProcessor, NoFullStopAfterAClosingMark) {
    const char* marks[] = {".", "!", "?", ";", ":", ",", "'", "\"", ")", "}", "\u3002", "\u300D", "\u300F", "\u3011",
                           "\u3009", "\u300B", "\u203A", "\u00BB"};
    for (const auto* mark : marks) {
        EXPECT_EQ(Supertonic3UnicodeProcessor::preprocess(std::string("a") + mark, "ja"),
                  std::string("<ja>a") + mark + "</ja>");
    }
    // Curly quotes have become straight ones, the ellipsis three full stops, a closing bracket a space.
    EXPECT_EQ(Supertonic3UnicodeProcessor::preprocess("a\u201C b\u201D c\u2018 d\u2019", "en"), "<en>a\" b\" c' d'</en>");
    EXPECT_EQ(Supertonic3UnicodeProcessor::preprocess("a\u2026", "en"), "<en>a...</en>");
    // The space that replaces the bracket is trimmed from the end, so the text ends in a plain
    // letter and gets its full stop.
    EXPECT_EQ(Supertonic3UnicodeProcessor::preprocess("a]", "en"), "<en>a.</en>");
}

TEST(Supertonic3UnicodeProcessor, EncodesScalarsThroughTheIndexer) {
    // Both emoji are removed, which leaves an empty text without a full stop: 4 scalars for the
    // opening tag and 5 for the closing one, so nine ones in the mask.
    const auto emoji = identity().encode({"\U0001F600\U0001F680"}, {"en"});
    EXPECT_EQ(emoji.ids, std::vector<Ids>{padded(U"<en></en>")});
    // The mask is nested as text, then a single channel, then 128 positions, while the ids have no
    // channel level.
    EXPECT_EQ(emoji.mask, std::vector<std::vector<std::vector<float>>>{{maskRow(9)}});

    // 4 + 30 + 1 + 5 = 40 scalars.
    const auto two = identity().encode({std::string(30, 'a'), "\uAC01"}, {"en", "ko"});
    // The rows are indexed next, so a wrong count has to end the test here.
    ASSERT_EQ(two.ids.size(), 2U);
    EXPECT_EQ(two.ids[0], padded(U"<en>" + std::u32string(30, U'a') + U".</en>"));
    EXPECT_EQ(two.ids[1], padded(U"<ko>\u1100\u1161\u11A8.</ko>"));
    ASSERT_EQ(two.mask.size(), 2U);
    EXPECT_EQ(two.mask[0], std::vector<std::vector<float>>{maskRow(40)});
    // U+AC01 decomposes into three jamo, so the row holds 4 + 3 + 1 + 5 = 13 scalars.
    EXPECT_EQ(two.mask[1], std::vector<std::vector<float>>{maskRow(13)});

    // Past the indexer's end: -1; negative and 64-bit entries are passed on.
    Ids indexer(128, 0);
    indexer['<'] = -7;
    indexer['e'] = 5'000'000'000;
    const auto ids = Supertonic3UnicodeProcessor{indexer}.encode({"\u00E9"}, {"en"}).ids.at(0);
    // The twelve scalars are <, e, n, >, e, U+0301, the full stop, <, /, e, n and >. U+0301 is
    // 769, past the 128 entries, and gives -1; the entries left at 0 give 0, just as the padding
    // does.
    EXPECT_EQ(Ids(ids.begin(), ids.begin() + 12), (Ids{-7, 5'000'000'000, 0, 0, 5'000'000'000, -1, 0, -7, 0, 5'000'000'000, 0, 0}));
    EXPECT_EQ(Ids(ids.begin() + 12, ids.end()), Ids(116, 0));
}

// The limit applies to the framed and decomposed text, not to the input. With "en" tags and a full
// stop the overhead is 10 scalars, so 118 letters fit and 119 make 129; the 57 syllables make 57 *
// 3 + 10 = 181.
TEST(Supertonic3UnicodeProcessor, RefusesWhatDoesNotFitOrPair) {
    // 4 + 118 + 1 + 5 = 128 scalars fit exactly.
    EXPECT_EQ(identity().encode({std::string(118, 'a')}, {"en"}).mask.at(0).at(0), maskRow(128));
    std::string korean;
    for (int index = 0; index < 57; ++index) korean += "\uAC01";

    const struct {
        std::vector<std::string> texts;
        std::vector<std::string> languages;
        Supertonic3Error::Kind kind;
        std::string description;
    } table[] = {
        {{std::string(119, 'a')}, {"en"}, Supertonic3Error::Kind::textTooLong,
         "Supertonic3 input chunk has 129 chars; max chunk length is 128."},
        // 57 Korean syllables of three jamo each.
        {{korean}, {"ko"}, Supertonic3Error::Kind::textTooLong,
         "Supertonic3 input chunk has 181 chars; max chunk length is 128."},
        // The language is checked before its text is normalised and measured.
        {{"fine", std::string(300, 'a')}, {"en", "EN"}, Supertonic3Error::Kind::unsupportedLanguage,
         "Supertonic3 unsupported language 'EN'. Available: en, ko, ja, ar, bg, cs, da, de, el, es, et, fi, fr, hi, "
         "hr, hu, id, it, lt, lv, nl, pl, pt, ro, ru, sk, sl, sv, tr, uk, vi, na"},
        {{"a", "b"}, {"en"}, Supertonic3Error::Kind::invalidTensorShape,
         "Supertonic3 encode tensor shape mismatch: expected 2 languages, got 1"},
    };
    // In the "EN" row the second text is also too long, so the expected kind shows which of the
    // two checks comes first.
    for (const auto& row : table) {
        const auto error = encodeError(row.texts, row.languages);
        EXPECT_EQ(error.kind(), row.kind) << row.description;
        EXPECT_EQ(error.errorDescription(), row.description);
    }
}

TEST(Supertonic3UnicodeProcessor, LoadsTheIndexerFile) {
    const testsupport::TemporaryDirectory folder;
    const auto file = folder / "unicode_indexer.json";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before `load` opens it.
    std::ofstream(file) << "[0, -3, 5000000000]";
    EXPECT_EQ(Supertonic3UnicodeProcessor::load(file).indexer, (Ids{0, -3, 5'000'000'000}));

    // A fraction, a string element, an object in place of the array and a truncated array must be
    // reported as the same kind of error.
    for (const char* text : {"[1, 2.5]", "[1, \"2\"]", "{}", "[1,"}) {
        std::ofstream(file) << text;
        try {
            Supertonic3UnicodeProcessor::load(file);
            ADD_FAILURE() << text;
        } catch (const Supertonic3Error& error) {
            EXPECT_EQ(error.kind(), Supertonic3Error::Kind::unicodeIndexerLoadFailed) << text;
            // Only the fixed start of the message is compared, because the rest depends on what
            // went wrong.
            EXPECT_TRUE(error.errorDescription().starts_with("Supertonic3 unicode_indexer.json load failed: ")) << text;
        }
    }
    try {
        Supertonic3UnicodeProcessor::load(folder / "none.json");
        ADD_FAILURE() << "loaded a missing file";
    } catch (const Supertonic3Error& error) {
        EXPECT_EQ(error.kind(), Supertonic3Error::Kind::unicodeIndexerLoadFailed);
    }
}

// The lengths 3, 10 and 0 at width 5 give three ones, five ones and none: a length over the width
// fills the row without making it longer, and a zero length still gets a row.
TEST(Supertonic3UnicodeProcessor, MaskClipsToTheWidth) {
    EXPECT_EQ(Supertonic3UnicodeProcessor::mask({3, 10, 0}, 5),
              (std::vector<std::vector<std::vector<float>>>{{{1, 1, 1, 0, 0}}, {{1, 1, 1, 1, 1}}, {{0, 0, 0, 0, 0}}}));
}

}  // namespace
}  // namespace sonavox
