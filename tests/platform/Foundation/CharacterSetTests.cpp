#include "platform/Foundation/CharacterSet.hpp"

#include <gtest/gtest.h>

namespace platform::foundation {
namespace {

TEST(CharacterSet, WhitespaceIsSpaceSeparatorsAndTab) {
    for (const char32_t scalar : {U' ', U'\t', U'\u00A0', U'\u2009', U'\u3000'}) EXPECT_TRUE(isWhitespace(scalar)) << static_cast<std::uint32_t>(scalar);
    for (const char32_t scalar : {U'\n', U'\r', U'\u2028', U'\u200B', U'a', U'\u2581'}) EXPECT_FALSE(isWhitespace(scalar)) << static_cast<std::uint32_t>(scalar);
}

TEST(CharacterSet, TrimsWhitespaceAtBothEndsOnly) {
    const std::pair<const char*, const char*> cases[] = {
        {"  a b\t", "a b"}, {"\u3000x\u00A0", "x"}, {"\nx\n", "\nx\n"}, {"   ", ""}, {"", ""}, {" \xff ", "\xff"},
    };
    for (const auto& [text, trimmed] : cases) EXPECT_EQ(trimmingWhitespace(text), trimmed) << text;
}

TEST(CharacterSet, TrimsLineBreaksWithWhitespaceOnRequest) {
    const std::pair<const char*, const char*> cases[] = {
        {"\n\t a \r\n", "a"}, {"\u2028x\u2029\u0085", "x"}, {"\u200Bx", "\u200Bx"}, {"\v\fx", "x"},
    };
    for (const auto& [text, trimmed] : cases) EXPECT_EQ(trimmingWhitespaceAndNewlines(text), trimmed) << text;
    EXPECT_TRUE(isWhitespaceOrNewline(U'\u3000'));
    EXPECT_FALSE(isWhitespaceOrNewline(U'\u200B'));
}

}  // namespace
}  // namespace platform::foundation
