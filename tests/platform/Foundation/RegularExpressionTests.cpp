/*
 * Checks regular expression matching over UTF-16 text: ranges and groups, options, replacement and
 * escaping, and the offset mapping of UTF16Text on which the ranges rest. Expressions are built
 * from a pattern and options; a malformed pattern throws at construction, before any matching.
 * Match ranges count UTF-16 units, so they are read back through the UTF16Text that was searched.
 */
#include "platform/Foundation/RegularExpression.hpp"

#include <gtest/gtest.h>

namespace platform::foundation {
namespace {

TEST(RegularExpression, ReportsUTF16RangesAndGroupsThatDidNotTakePart) {
    const RegularExpression expression(R"((?<![\p{L}])(straße|😀)(x)?)", {.caseInsensitive = true});
    // The words start at units 0, 3, 11 and 18. STRASSE is seven units long although the pattern's
    // straße has six letters, so a match's length cannot be taken from the pattern.
    const UTF16Text text("😀 STRASSE Straße 😀x");
    const auto matches = expression.matches(text);
    ASSERT_EQ(matches.size(), 4u) << "full case folding: ß matches SS";
    EXPECT_EQ(matches[0].range(), (NSRange{0, 2}));
    // Group 2 is optional and there is no x after the first emoji; its range is marked notFound,
    // and substring turns that into an empty text.
    EXPECT_EQ(matches[0].range(2).location, NSRange::notFound);
    EXPECT_EQ(text.substring(matches[0].range(2)), "");
    EXPECT_EQ(matches[1].range(), (NSRange{3, 7}));
    EXPECT_EQ(matches[2].range(), (NSRange{11, 6}));
    EXPECT_EQ(text.substring(matches[2].range()), "Straße");
    EXPECT_EQ(text.substring(matches[3].range()), "😀x");
    // The whole match counts as range 0, followed by the two groups.
    EXPECT_EQ(matches[3].numberOfRanges(), 3u);
    TextCheckingResult later;
    // The search starts at unit 2, so the b at 1 is passed over and the one at 3 is found.
    ASSERT_TRUE(RegularExpression("(?<=a)b").firstMatch(UTF16Text("abab"), 2, later));
    EXPECT_EQ(later.range(), (NSRange{3, 1})) << "look-behind sees the text before the start";
    // Here the start equals the length of the text, which is allowed and finds nothing.
    EXPECT_FALSE(RegularExpression("b").firstMatch(UTF16Text("ab"), 2, later));
}

TEST(RegularExpression, OptionsAndReplacement) {
    EXPECT_FALSE(RegularExpression("^b$").isMatch("a\nb"));
    EXPECT_TRUE(RegularExpression("^b$", {.anchorsMatchLines = true}).isMatch("a\nb"));
    EXPECT_FALSE(RegularExpression("a.b").isMatch("a\nb"));
    EXPECT_TRUE(RegularExpression("a.b", {.dotMatchesLineSeparators = true}).isMatch("a\nb"));
    EXPECT_FALSE(RegularExpression("ÄRGER").isMatch("ärger"));
    EXPECT_EQ(RegularExpression(R"(\s+)").replacingMatches("a  b\t\tc", " "), "a b c");
    // x* matches the empty text at 0, 1 and 2, and each empty match inserts one dash without
    // losing a letter.
    EXPECT_EQ(RegularExpression("x*").replacingMatches("ab", "-"), "-a-b-");
    EXPECT_THROW(RegularExpression("(unclosed"), RegularExpressionError);
}

TEST(RegularExpression, EscapedPatternsMatchThemselvesOnly) {
    for (const std::string literal : {"C++", "a.b", "(x)[y]{z}", "1+1=2?", R"(back\slash)", "$^|*", "e-Mail", "#1 & ~"}) {
        const RegularExpression expression(RegularExpression::escapedPattern(literal));
        const auto matches = expression.matches("<" + literal + ">");
        ASSERT_EQ(matches.size(), 1u) << literal;
        // The angle bracket in front takes one unit, so the match must start at 1 and cover the
        // literal to its end.
        EXPECT_EQ(matches[0].range(), (NSRange{1, utf16Length(literal)})) << literal;
    }
    EXPECT_FALSE(RegularExpression(RegularExpression::escapedPattern("a.b")).isMatch("axb"));
}

TEST(UTF16Text, MapsOffsetsBothWays) {
    // In UTF-8 the characters start at bytes 0, 1, 3 and 7, in UTF-16 at units 0, 1, 2 and 4.
    const UTF16Text text("aé😀b");
    EXPECT_EQ(text.length(), 5u);
    EXPECT_EQ(text.utf8Offset(2), 3u);
    EXPECT_EQ(text.utf8Offset(4), 7u);
    // An offset past the end is clamped to the text's eight bytes.
    EXPECT_EQ(text.utf8Offset(99), 8u);
    EXPECT_EQ(text.utf16Offset(3), 2u);
    EXPECT_EQ(text.utf16Offset(7), 4u);
    EXPECT_EQ(text.substring({2, 2}), "😀");
    EXPECT_EQ(utf16Length("aé😀b"), 5u);
    EXPECT_EQ(UTF16Text("a\xFF").utf8(), "a\xEF\xBF\xBD");
}

}  // namespace
}  // namespace platform::foundation
