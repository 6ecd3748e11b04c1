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
        {"\u2028a\nb\u2029", "a\nb"}, {"\n\n", ""}, {"\n\xff\n", "\xff"},
    };
    for (const auto& [text, trimmed] : cases) EXPECT_EQ(trimmingWhitespaceAndNewlines(text), trimmed) << text;
    EXPECT_TRUE(isWhitespaceOrNewline(U'\u3000'));
    EXPECT_FALSE(isWhitespaceOrNewline(U'\u200B'));
}

TEST(CharacterSet, PunctuationAndSymbolsAreTheirGeneralCategories) {
    for (const char32_t scalar : {U'.', U',', U'-', U'_', U'(', U'\u00AB', U'\u2019', U'\u3002', U'\U00010100'})
        EXPECT_TRUE(isPunctuation(scalar)) << static_cast<std::uint32_t>(scalar);
    for (const char32_t scalar : {U'$', U'+', U'^', U'\u00A9', U'\U0001F600', U'a', U'1', U' ', U'\u2581'})
        EXPECT_FALSE(isPunctuation(scalar)) << static_cast<std::uint32_t>(scalar);
    for (const char32_t scalar : {U'$', U'+', U'^', U'\u00A9', U'\U0001F600', U'\u20AC', U'\u2581'})
        EXPECT_TRUE(isSymbol(scalar)) << static_cast<std::uint32_t>(scalar);
    for (const char32_t scalar : {U'.', U'a', U' ', U'\u0301'}) EXPECT_FALSE(isSymbol(scalar)) << static_cast<std::uint32_t>(scalar);
}

TEST(CharacterSet, TrimsTheScalarsOfAnySet) {
    const auto punctuationOrSpace = [](char32_t scalar) { return isPunctuation(scalar) || isWhitespace(scalar); };
    EXPECT_EQ(trimming("« Don't! »", punctuationOrSpace), "Don't");
    EXPECT_EQ(trimming("...", punctuationOrSpace), "");
    EXPECT_EQ(trimming("$5.", punctuationOrSpace), "$5");
}

}  // namespace
}  // namespace platform::foundation
