/*
 * Checks the rewriting of English text so that numbers and list markers are spelled as words.
 * Whole strings go through the normalizer and are compared with the expected text, and many rows
 * show what must stay untouched. Two lower-level pieces are tested directly: the finder of Roman
 * enumerators and the helper that applies a regular expression with a callback.
 */
#include "Sonavox/TTS/Shared/EnglishTextNormalizer.hpp"

#include <gtest/gtest.h>

#include <string>

#include "Sonavox/TTS/Shared/EnglishInitialisms.hpp"
#include "platform/Foundation/RegularExpression.hpp"

namespace sonavox {
namespace {

TEST(EnglishTextNormalizer, RomanEnumerators) {
    // A one-letter numeral standing alone, like (v), may be just a letter and is kept; beside
    // another enumerator, as in (iv) and (v), it is read as a number. Malformed numerals such as
    // IIII are skipped, and so is xl, so the (x) beside them has no company and stays too.
    const struct {
        std::string text;
        std::string normalized;
    } table[] = {
        {"See (iv).", "See (four)."},
        {"Option (v).", "Option (v)."},
        {"(iv) and (v)", "(four) and (five)"},
        {"I. Introduction\nII. Methods", "one. Introduction\ntwo. Methods"},
        {"I. Introduction", "I. Introduction"},
        {"ii) apples; iii) pears", "two) apples; three) pears"},
        {"(IIII) and (ii)", "(IIII) and (two)"},
        {"(ivx) (xl) (x)", "(ivx) (xl) (x)"},
        {"Louis XIV", "Louis XIV"},
        {"  xiv) indented", "  fourteen) indented"},
        {"(xxxix)", "(thirty nine)"},
        {"a(iv)", "a(iv)"},
    };
    for (const auto& [text, normalized] : table) EXPECT_EQ(EnglishTextNormalizer::normalize(text), normalized) << text;
    // Returns the numerals without brackets or dots, in text order, leaving out the malformed one.
    EXPECT_EQ(EnglishTextNormalizer::romanEnumeratorMatches("(IIII) (ii)\nIII. x"),
              (std::vector<std::string>{"ii", "III"}));
}

TEST(EnglishTextNormalizer, NumericForms) {
    // Clock times need an am or pm mark and an hour that fits it, so 7:30 and 13:00 pm stay.
    // Ordinal suffixes must suit the number and be lower case. 007 is read digit by digit because
    // of its leading zeros. Digits inside 1,000 or A4 are left alone, while a sign or dollar mark
    // before a number is kept as it stands.
    const struct {
        std::string text;
        std::string normalized;
    } table[] = {
        {"at 7:05 pm", "at seven oh five p m"},
        {"12:00 A.M.", "twelve o'clock a m"},
        {"9:30p.m", "nine thirty p m"},
        {"13:00 pm", "13:00 pm"},
        {"7:30", "7:30"},
        {"the 1980s", "the nineteen eighties"},
        {"the '90s", "the nineties"},
        {"the 2000s", "the two thousands"},
        {"1985s and 00s", "1985s and 00s"},
        {"3.14", "three point one four"},
        {"0.5", "zero point five"},
        {"1.2.3", "1.2.3"},
        {"21st", "twenty first"},
        {"2nd", "second"},
        {"11th", "eleventh"},
        {"112th", "one hundred twelfth"},
        {"12nd and 21ST", "12nd and 21ST"},
        {"007", "zero zero seven"},
        {"0", "zero"},
        {"1984", "nineteen eighty four"},
        {"1905", "nineteen oh five"},
        {"1900", "nineteen hundred"},
        {"2005", "two thousand five"},
        {"2000", "two thousand"},
        {"2100", "two thousand one hundred"},
        {"999", "nine hundred ninety nine"},
        {"12345678901234567890", "12345678901234567890"},
        {"1,000", "1,000"},
        {"A4", "A4"},
        {"-5", "-five"},
        {"$5", "$five"},
        {"", ""},
        {"no digits here", "no digits here"},
        {"I have 3 cats and 21 dogs.", "I have three cats and twenty one dogs."},
    };
    for (const auto& [text, normalized] : table) EXPECT_EQ(EnglishTextNormalizer::normalize(text), normalized) << text;
}

TEST(EnglishTextNormalizer, ApplyRewritesFromTheLastMatchAndKeepsDeclinedOnes) {
    const platform::foundation::RegularExpression pattern("([a-z])([0-9])?");
    // The callback gets the whole match at index 0 and an empty string for a group that took no
    // part, as for b. Returning nullopt leaves that match as it was.
    const auto result = EnglishTextNormalizer::apply(pattern, "a1 é b c3", [](const std::vector<std::string>& g)
                                                         -> std::optional<std::string> {
        if (g[1] == "c") return std::nullopt;
        return "<" + g[1] + "|" + g[2] + ">";
    });
    EXPECT_EQ(result, "<a|1> é <b|> c3");
}

TEST(EnglishInitialisms, LetterNameOverridesAreExactCase) {
    EXPECT_EQ(EnglishInitialisms::letterNameOverrides(), (std::set<std::string, std::less<>>{"AI", "US"}));
    // Exact case keeps the pronoun "us" apart from the initialism.
    EXPECT_FALSE(EnglishInitialisms::letterNameOverrides().contains("us"));
}

}  // namespace
}  // namespace sonavox
