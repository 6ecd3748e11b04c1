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

TEST(TextSplitting, RemovesEveryWhitespace) {
    EXPECT_EQ(removingWhitespace(" a b\n\nc\u3000d\t"), "abcd");
}

}  // namespace
}  // namespace platform::foundation
