#include "platform/Foundation/TextSplitting.hpp"

#include <gtest/gtest.h>

namespace platform::foundation {
namespace {

TEST(TextSplitting, RunsBetweenAnyWhitespaceOrLineBreak) {
    using Runs = std::vector<std::string_view>;
    EXPECT_EQ(splitAtWhitespace(""), Runs{});
    EXPECT_EQ(splitAtWhitespace(" \n\t "), Runs{});
    EXPECT_EQ(splitAtWhitespace("  eins\u00A0zwei\n\ndrei\u2028vier  "), (Runs{"eins", "zwei", "drei", "vier"}));
    EXPECT_EQ(splitAtWhitespace("Grüße,\r\nJa"), (Runs{"Grüße,", "Ja"}));
}

TEST(TextSplitting, LinesBreakAtEveryNewlineAndKeepEmptyOnes) {
    using Lines = std::vector<std::string_view>;
    EXPECT_EQ(lines(""), Lines{""});
    EXPECT_EQ(lines("a\n"), (Lines{"a", ""}));
    // CR LF is one break; VT, FF, NEL and the two Unicode separators break too; U+3000 does not.
    EXPECT_EQ(lines("a\r\nb\rc\vd\fe\u0085f\u2028g\u2029h\n\ni\u3000j"),
              (Lines{"a", "b", "c", "d", "e", "f", "g", "h", "", "i\u3000j"}));
    EXPECT_EQ(lines("\n\u0301x"), (Lines{"", "\u0301x"}));
}

TEST(TextSplitting, RemovesEveryWhitespace) {
    EXPECT_EQ(removingWhitespace(" a b\n\nc\u3000d\t"), "abcd");
}

}  // namespace
}  // namespace platform::foundation
