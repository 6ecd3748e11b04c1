/*
 * Checks the parser of a text list that pairs one character with one bopomofo reading per line,
 * and the label numbering built from it. Labels are numbered over all readings in sorted order,
 * while each character keeps its candidates in line order, so the two orders differ on purpose in
 * the data. Malformed lines must stop the parse with a message quoting the text at fault.
 */
#include "Sonavox/TTS/DozidiZuz/G2P/Mandarin/MandarinPolyphoneCatalog.hpp"

#include <gtest/gtest.h>

#include <string>

namespace sonavox {
namespace {

using Strings = std::vector<std::string>;
using Indices = std::vector<int>;

std::string failure(const std::string& text) {
    try {
        MandarinPolyphoneCatalog catalog(text);
    } catch (const MandarinPolyphoneCatalog::LoadError& error) {
        return error.what();
    }
    return "parsed";
}

TEST(MandarinPolyphoneCatalog, ReadsCharactersLabelsAndCandidates) {
    const MandarinPolyphoneCatalog catalog(
        "# polyphones\r\n"
        "行 ㄒㄧㄥˊ\r\n"
        "\t行\tㄏㄤˊ  \n"
        "\r"
        "长 \t ㄓㄤˇ\n"
        "行 ㄒㄧㄥˊ\n"
        "  \u3000\n"
        "长 ㄔㄤˊ x\r"
        "#行 ㄏㄤˋ\n");
    EXPECT_EQ(catalog.chars(), (Strings{"行", "长"}));
    EXPECT_EQ(catalog.labels(), (Strings{"ㄏㄤˊ", "ㄒㄧㄥˊ", "ㄓㄤˇ", "ㄔㄤˊ x"}));
    // 行 lists ㄒㄧㄥˊ first, so its label 1 comes before 0; the repeated line adds no second entry.
    EXPECT_EQ(catalog.candidates("行"), (Indices{1, 0}));
    EXPECT_EQ(catalog.candidates("长"), (Indices{2, 3}));
    EXPECT_EQ(catalog.candidates("好"), std::nullopt);
    EXPECT_EQ(catalog.charIndex().at("长"), 1);
    EXPECT_EQ(catalog.bopomofo(0), "ㄏㄤˊ");
    EXPECT_EQ(catalog.bopomofo(-1), std::nullopt);
    EXPECT_EQ(catalog.bopomofo(4), std::nullopt);
    EXPECT_EQ(catalog.bopomofoDigitForm(2), "ㄓㄤ3");
    EXPECT_EQ(catalog.bopomofoDigitForm(4), std::nullopt);

    EXPECT_TRUE(MandarinPolyphoneCatalog("").chars().empty());
    EXPECT_TRUE(MandarinPolyphoneCatalog("# only\n\n").labels().empty());
}

TEST(MandarinPolyphoneCatalog, CharactersCompareByCanonicalEquivalence) {
    const MandarinPolyphoneCatalog catalog("\xEF\xA4\x80 ㄑㄧˇ\n\xE8\xB1\x88 ㄎㄞˇ\n");  // U+F900, then U+8C48
    EXPECT_EQ(catalog.chars().size(), 1U);
    // Both lines land on one character. ㄎㄞˇ sorts before ㄑㄧˇ and gets label 0, but was listed
    // second.
    EXPECT_EQ(catalog.candidates("\xEF\xA4\x80"), (Indices{1, 0})) << "line order";
}

TEST(MandarinPolyphoneCatalog, MalformedLinesStopTheParse) {
    EXPECT_EQ(failure("行ㄒㄧㄥˊ\n"), "POLYPHONIC_CHARS.txt parse error: expected '<hanzi><sep><bopomofo>', got '行ㄒㄧㄥˊ'");
    // An ideographic space does not separate columns, though a line holding nothing else counts as
    // blank. The quoted line has its outer spaces trimmed.
    EXPECT_EQ(failure("好 ㄏㄠˇ\n  行\u3000ㄒ  \n"),
              "POLYPHONIC_CHARS.txt parse error: expected '<hanzi><sep><bopomofo>', got '行\u3000ㄒ'");
    EXPECT_EQ(failure("银行 ㄏㄤˊ\n"), "POLYPHONIC_CHARS.txt parse error: expected single hanzi in column 1, got '银行'");
}

TEST(MandarinPolyphoneCatalog, ToneDigitForm) {
    // The tone mark is replaced by a digit at the end; no mark means tone 1, and an empty string
    // stays empty.
    const struct {
        std::string bopomofo;
        std::string digits;
    } table[] = {{"ㄒㄧㄥˊ", "ㄒㄧㄥ2"}, {"ㄏㄠˇ", "ㄏㄠ3"}, {"ㄕˋ", "ㄕ4"}, {"ㄇㄚ˙", "ㄇㄚ5"}, {"ㄓㄨㄥ", "ㄓㄨㄥ1"}, {"", ""}};
    for (const auto& [bopomofo, digits] : table) EXPECT_EQ(MandarinPolyphoneCatalog::toneDigitForm(bopomofo), digits);
}

}  // namespace
}  // namespace sonavox
