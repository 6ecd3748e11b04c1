/*
 * Checks the splitting of UTF-8 text into the characters a reader sees, and the questions asked of
 * one such character. A cluster may hold several scalars, so the class tests pass whole strings
 * and include letters with a separate accent as well as the empty string, which belongs to no
 * class. The last test starts further walks inside the callback of a running one.
 */
#include "platform/Foundation/Graphemes.hpp"

#include <gtest/gtest.h>

namespace platform::foundation {
namespace {

using Clusters = std::vector<std::string>;

TEST(Graphemes, SplitsIntoUserPerceivedCharacters) {
    EXPECT_EQ(graphemeClusters(""), Clusters{});
    EXPECT_EQ(graphemeClusters("abc"), (Clusters{"a", "b", "c"}));
    EXPECT_EQ(graphemeClusters("e\u0301x"), (Clusters{"e\u0301", "x"}));                          // combining accent
    EXPECT_EQ(graphemeClusters("\r\n!"), (Clusters{"\r\n", "!"}));                                // CR LF is one
    // Regional indicators pair up from the left, so four in a row make two clusters, not one.
    EXPECT_EQ(graphemeClusters("\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7"),                       // two flags
              (Clusters{"\U0001F1E9\U0001F1EA", "\U0001F1EB\U0001F1F7"}));
    EXPECT_EQ(graphemeClusters("\U0001F469\u200D\U0001F4BB."), (Clusters{"\U0001F469\u200D\U0001F4BB", "."}));  // ZWJ sequence
    EXPECT_EQ(graphemeClusters("\uD55C\u1100\u1161"), (Clusters{"\uD55C", "\u1100\u1161"}));       // Hangul syllable, jamo
}

TEST(Graphemes, KeepsTheOriginalBytesOfEveryCluster) {
    const std::string text = "Grüße, Ça\u0327va 👍🏽";
    std::string joined;
    for (const auto& cluster : graphemeClusters(text)) joined += cluster;
    EXPECT_EQ(joined, text);
    EXPECT_EQ(graphemeClusters(text).size(), 13u);
}

TEST(Graphemes, FirstClusterIsAViewOfTheLeadingCharacter) {
    EXPECT_EQ(firstGraphemeCluster(""), "");
    EXPECT_EQ(firstGraphemeCluster("\u2581word"), "\u2581");
    EXPECT_EQ(firstGraphemeCluster("e\u0301x"), "e\u0301");
    EXPECT_EQ(firstGraphemeCluster("\u2581\u0301x"), "\u2581\u0301");  // a marker with an accent is no marker
    EXPECT_EQ(firstGraphemeCluster("\r\n."), "\r\n");
}

TEST(Graphemes, LettersAreAlphabeticFirstScalars) {
    // The Roman numeral is a number by category but has the Alphabetic property, which is what
    // counts here.
    for (const char* character : {"a", "É", "é", "ϴ", "日", "Ⅰ", "ʰ"}) EXPECT_TRUE(isLetter(character)) << character;
    for (const char* character : {"", "1", "١", ".", "$", " ", "▁", "́"}) EXPECT_FALSE(isLetter(character)) << character;
}

TEST(Graphemes, LowercaseAsTheOriginalCharactersAnswerIt) {
    for (const char* character : {"a", "\u00df", "\u00e9", "e\u0301", "\u03b1", "\u02b0"}) EXPECT_TRUE(isLowercase(character)) << character;
    // U+01C5 is a titlecase letter, which is neither lowercase nor uppercase; it is refused in the
    // next test too.
    for (const char* character : {"", "A", "\u01c5", "1", ".", "E\u0301", "\u65e5", " "}) EXPECT_FALSE(isLowercase(character)) << character;
}

TEST(Graphemes, UppercaseAsTheOriginalCharactersAnswerIt) {
    // U+2167, a Roman numeral, is uppercase although it is a number and not a letter by category.
    for (const char* character : {"A", "\u00c9", "\u01c4", "\u2167", "E\u0301", "\u0391"}) EXPECT_TRUE(isUppercase(character)) << character;
    for (const char* character : {"", "a", "\u00df", "\u01c5", "1", ".", "e\u0301", "\u65e5"}) EXPECT_FALSE(isUppercase(character)) << character;
}

TEST(Graphemes, NumberAndEmojiAsTheOriginalCharactersAnswerThem) {
    for (const char* character : {"1", "١", "½", "Ⅷ", "三", "２", "①"}) {
        EXPECT_TRUE(isNumber(character)) << character;
    }
    for (const char* character : {"", "a", "-", ".", " ", "é"}) EXPECT_FALSE(isNumber(character)) << character;

    // '#', '*' and the digits have the Emoji property in Unicode because keycap sequences start
    // with them, so they pass even when they stand alone.
    for (const char* character : {"#", "*", "7", "©", "™", "😀", "❤️", "1️⃣"}) {
        EXPECT_TRUE(isEmoji(character)) << character;
    }
    for (const char* character : {"", "a", "-", "é", "三", "'"}) EXPECT_FALSE(isEmoji(character)) << character;
}

TEST(Graphemes, WholeNumberValueOfOneScalar) {
    const struct {
        const char* character;
        std::optional<std::int64_t> value;
    } table[] = {
        {"7", 7}, {"\uFF12", 2}, {"\u0663", 3}, {"\u216B", 12}, {"\u4E07", 10000}, {"\u96F6", 0},
        {"\u00BD", std::nullopt}, {"a", std::nullopt}, {"", std::nullopt}, {"7\uFE0F", std::nullopt},
    };
    for (const auto& [character, value] : table) EXPECT_EQ(wholeNumberValue(character), value) << character;
}

TEST(Graphemes, CallsFromWithinAWalkLeaveTheWalkIntact) {
    std::vector<std::string> outer;
    std::vector<std::size_t> inner;
    forEachGraphemeCluster("ab\u00E7d", [&](std::string_view character) {
        outer.emplace_back(character);
        inner.push_back(graphemeClusters("xy\u0301z").size() + graphemeCount("12") + firstGraphemeCluster("e\u0301f").size());
    });
    EXPECT_EQ(outer, (std::vector<std::string>{"a", "b", "\u00E7", "d"}));
    EXPECT_EQ(inner, (std::vector<std::size_t>(4, 3 + 2 + 3)));
}

}  // namespace
}  // namespace platform::foundation
