/*
 * Checks the two binary pinyin dictionaries, one keyed by code point and one by phrase, and the
 * dictionary object built from them. Helper functions write well-formed files, which the tests
 * then cut short or fill with bad UTF-8 to see which part the error names. The later tests cover
 * key normalization, the longest phrase length and the order in which the two files are loaded.
 */
#include "Sonavox/TTS/DozidiZuz/G2P/Mandarin/MandarinPinyinDict.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/Foundation/CocoaError.hpp"
#include "tests/support/PinyinDictionaryFiles.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

using testsupport::pinyinPhrasesFile;
using testsupport::pinyinSinglesFile;
using Strings = std::vector<std::string>;

// Takes a plain function pointer, so one helper serves both parsers and reports the error message
// or "parsed".
std::string failure(void (*parse)(std::string_view), std::string_view data) {
    try {
        parse(data);
    } catch (const MandarinPinyinDict::LoadError& error) {
        return error.what();
    }
    return "parsed";
}

// The two parsers return different types; these wrappers drop the result and so share the
// signature that failure() takes.
void parseSingles(std::string_view data) { MandarinPinyinDict::parseSingles(data); }
void parsePhrases(std::string_view data) { MandarinPinyinDict::parsePhrases(data); }

std::string truncated(const std::string& part) { return "Mandarin G2P dict " + part + " is truncated"; }

TEST(MandarinPinyinDict, ParsesSingleCharacterRecords) {
    const auto singles = MandarinPinyinDict::parseSingles(pinyinSinglesFile({
        {0x884C, {"xíng", "háng"}},
        {0x4E00, {}},
        {0x597D, {"hǎo", ""}},
        {0x884C, {"xìng"}},
    }));
    // A repeated code point replaces the earlier readings as a whole, it does not add to them. An
    // empty list and an empty reading are both kept.
    EXPECT_EQ(singles, (MandarinPinyinDict::Singles{{0x884C, {"xìng"}}, {0x4E00, {}}, {0x597D, {"hǎo", ""}}}));
    EXPECT_TRUE(MandarinPinyinDict::parseSingles("").empty());
}

TEST(MandarinPinyinDict, EveryCutOfASinglesFileNamesItsField) {
    // 11 bytes: code point, count, length 5, "xíng"; then 15 bytes: code point, count, two readings.
    const auto file = pinyinSinglesFile({{0x884C, {"xíng"}}, {0x597D, {"hǎo", "hào"}}});
    ASSERT_EQ(file.size(), 26U);
    // A record starts with 5 bytes of code point and count, then each reading has a length byte
    // and its text. For the first record, cuts at 1 to 4 break the header, a cut at 5 loses the
    // length byte, and 6 to 10 break the text.
    for (std::size_t length = 1; length < file.size(); ++length) {
        // At 11 bytes the cut falls between two records, so the rest is a complete file.
        if (length == 11) continue;
        const auto expected = length < 5 || (length > 11 && length < 16) ? "singles"
                              : length == 5 || length == 16 || length == 21 ? "singles pinyin"
                                                                            : "singles pinyin payload";
        EXPECT_EQ(failure(parseSingles, file.substr(0, length)), truncated(expected)) << length;
    }
    EXPECT_EQ(failure(parseSingles, file.substr(0, 11)), "parsed");
    // The lengths are right here; the text itself is not UTF-8, which has its own part name.
    EXPECT_EQ(failure(parseSingles, pinyinSinglesFile({{0x884C, {"x\xFF"}}})), truncated("singles pinyin utf8"));
}

TEST(MandarinPinyinDict, ParsesPhrasesAndNamesEveryCut) {
    const auto phrases = MandarinPinyinDict::parsePhrases(pinyinPhrasesFile({
        {"银行", {"yín", "háng"}},
        {"", {}},
        {"银行", {"yín", "xíng"}},
        {"中国人民", {"zhōng", "guó", "rén", "mín"}},
    }));
    EXPECT_EQ(phrases.at("银行"), (Strings{"yín", "xíng"}));
    EXPECT_EQ(phrases.at(""), Strings{});
    // Four records give three keys, because 银行 is repeated and the empty phrase counts as a key.
    EXPECT_EQ(phrases.size(), 3U);

    const auto file = pinyinPhrasesFile({{"银行", {"yín", "háng"}}});
    // 3 header bytes, 6 for 银行, then 1 + 4 for yín and 1 + 5 for háng.
    ASSERT_EQ(file.size(), 20U);
    // A cut at 2 still names the header and one at 3 the key text; 9 and 14 fall just before a
    // length byte, and 10 and 15 just after one.
    const struct {
        std::size_t length;
        std::string part;
    } cuts[] = {
        {1, "phrases"}, {2, "phrases"}, {3, "phrases payload"}, {8, "phrases payload"},
        {9, "phrases pinyin"}, {10, "phrases pinyin payload"}, {13, "phrases pinyin payload"},
        {14, "phrases pinyin"}, {15, "phrases pinyin payload"}, {19, "phrases pinyin payload"},
    };
    for (const auto& [length, part] : cuts) EXPECT_EQ(failure(parsePhrases, file.substr(0, length)), truncated(part)) << length;
    // The key stops after two bytes of a three-byte character; below, C0 80 is an overlong form,
    // which UTF-8 forbids.
    EXPECT_EQ(failure(parsePhrases, pinyinPhrasesFile({{"\xE9\x93", {"a"}}})), truncated("phrases utf8"));
    EXPECT_EQ(failure(parsePhrases, pinyinPhrasesFile({{"a", {"\xC0\x80"}}})), truncated("phrases pinyin utf8"));
    // A key length past the end cannot wrap the bounds check.
    EXPECT_EQ(failure(parsePhrases, std::string("\xFF\xFF" "abc", 5)), truncated("phrases payload"));
}

TEST(MandarinPinyinDict, KeysInComposedFormAndLongestPhraseInCharacters) {
    const auto phrases = MandarinPinyinDict::parsePhrases(pinyinPhrasesFile({
        {"\xEF\xA4\x80", {"qǐ"}},  // U+F900, canonically equivalent to U+8C48
        {"中国人民", {"zhōng", "guó", "rén", "mín"}},
    }));
    // The key was written as U+F900 but is found under U+8C48, so a lookup has to use the composed
    // form.
    EXPECT_EQ(phrases.count("\xE8\xB1\x88"), 1U);
    const MandarinPinyinDict dict(phrases, {});
    EXPECT_EQ(dict.maxPhraseCharCount(), 4) << "twelve bytes, four characters";
    // The length never falls below 1, even with no phrases.
    EXPECT_EQ(MandarinPinyinDict({}, {}).maxPhraseCharCount(), 1);
    // The letter and both accents form one user-visible character, although one accent is left
    // over after composition.
    EXPECT_EQ(MandarinPinyinDict({{"e\xCC\x81\xCC\x81", {"x"}}}, {}).maxPhraseCharCount(), 1) << "one cluster";
}

TEST(MandarinPinyinDict, LoadsSinglesFirstAndPassesReadErrorsOn) {
    const testsupport::TemporaryDirectory folder;
    const auto singles = folder / "pinyin_single.bin";
    const auto phrases = folder / "pinyin_phrases.bin";
    std::ofstream(singles, std::ios::binary) << pinyinSinglesFile({{0x4E2D, {"zhōng"}}});
    // The singles file is valid and the phrase file does not exist yet, so the read error comes
    // through as CocoaError, not wrapped in LoadError.
    EXPECT_THROW(MandarinPinyinDict::load(singles, phrases), platform::foundation::CocoaError);
    std::ofstream(phrases, std::ios::binary) << pinyinPhrasesFile({{"中国", {"zhōng", "guó"}}});
    const auto dict = MandarinPinyinDict::load(singles, phrases);
    EXPECT_EQ(dict.singles().at(0x4E2D), Strings{"zhōng"});
    EXPECT_EQ(dict.phrases().at("中国"), (Strings{"zhōng", "guó"}));
    EXPECT_EQ(dict.maxPhraseCharCount(), 2);

    // A broken singles file fails before the phrase file is read (here: not readable at all).
    std::ofstream(singles, std::ios::binary) << "abcd";
    std::filesystem::remove(phrases);
    try {
        MandarinPinyinDict::load(singles, phrases);
        FAIL();
    } catch (const MandarinPinyinDict::LoadError& error) {
        EXPECT_EQ(error.part(), "singles");
    }
}

}  // namespace
}  // namespace sonavox
