#include "Sonavox/Shared/StringUtils.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sonavox {
namespace {

TEST(StringUtils, TextDistanceCountsCharacterEdits) {
    const struct {
        std::string a, b;
        int distance;
    } cases[] = {
        {"flaw", "lawn", 2},
        {"", "abc", 3},
        {"abc", "", 3},
        {"", "", 0},
        {"kitten", "sitting", 3},
        {"Straße", "Strasse", 2},               // ß is one character, not two bytes
        {"\u00E9", "e\u0301", 0},               // precomposed vs combining accent
        {"caf\u00E9s", "cafe\u0301", 1},
        {"e", "e\u0301", 1},                    // the accent makes a different character
        {"👍🏽", "👍", 1},                        // emoji with skin tone is one character
        {"\U0001F1E9\U0001F1EA", "\U0001F1EB\U0001F1F7", 1},  // flags
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StringUtils::levenshteinDistance(c.a, c.b), c.distance) << c.a << " / " << c.b;
        EXPECT_EQ(StringUtils::levenshteinDistance(c.b, c.a), c.distance) << c.b << " / " << c.a;
    }
    EXPECT_EQ(StringUtils::levenshteinDistance("flaw", "lawn"), 2);  // literals take the text form
}

TEST(StringUtils, SequenceDistanceWorksOnAnyEquatableElements) {
    using Words = std::vector<std::string>;
    EXPECT_EQ(StringUtils::levenshteinDistance(Words{"new", "york", "city"}, Words{"new", "york"}), 1);
    EXPECT_EQ(StringUtils::levenshteinDistance(Words{}, Words{"a", "b"}), 2);
    EXPECT_EQ(StringUtils::levenshteinDistance(std::vector<int>{1, 2, 3, 4}, std::vector<int>{2, 1, 3, 5}), 3);
}

}  // namespace
}  // namespace sonavox
