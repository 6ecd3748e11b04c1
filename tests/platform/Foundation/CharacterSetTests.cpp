/*
 * Checks the classes that single Unicode scalars fall into and the trimming built on them. The
 * predicates take one scalar, while the trimming functions take UTF-8 text and drop scalars from
 * both ends until one lies outside the set. Malformed bytes belong to no trimmed set here and come
 * through unchanged. The tables favour scalars at the border between two classes, where a wrong
 * category would show.
 */
#include "platform/Foundation/CharacterSet.hpp"

#include <gtest/gtest.h>

namespace platform::foundation {
namespace {

TEST(CharacterSet, WhitespaceIsSpaceSeparatorsAndTab) {
    // Since C++20 a char32_t cannot be written to a narrow stream, so the failure message casts it
    // to a number.
    for (const char32_t scalar : {U' ', U'\t', U'\u00A0', U'\u2009', U'\u3000'}) EXPECT_TRUE(isWhitespace(scalar)) << static_cast<std::uint32_t>(scalar);
    // U+200B has no width but is a format character, not a space separator, and U+2581 is a symbol
    // that only looks like a blank.
    for (const char32_t scalar : {U'\n', U'\r', U'\u2028', U'\u200B', U'a', U'\u2581'}) EXPECT_FALSE(isWhitespace(scalar)) << static_cast<std::uint32_t>(scalar);
}

TEST(CharacterSet, TrimsWhitespaceAtBothEndsOnly) {
    const std::pair<const char*, const char*> cases[] = {
        {"  a b\t", "a b"}, {"\u3000x\u00A0", "x"}, {"\nx\n", "\nx\n"}, {"   ", ""}, {"", ""}, {" \xff ", "\xff"},
    };
    // A line feed is outside this set, so "\nx\n" keeps both of its own.
    for (const auto& [text, trimmed] : cases) EXPECT_EQ(trimmingWhitespace(text), trimmed) << text;
}

TEST(CharacterSet, TrimsLineBreaksWithWhitespaceOnRequest) {
    const std::pair<const char*, const char*> cases[] = {
        {"\n\t a \r\n", "a"}, {"\u2028x\u2029\u0085", "x"}, {"\u200Bx", "\u200Bx"}, {"\v\fx", "x"},
        {"\u2028a\nb\u2029", "a\nb"}, {"\n\n", ""}, {"\n\xff\n", "\xff"},
    };
    // Line breaks inside the text stay, as in "a\nb", and the zero width space still stops the
    // trimming.
    for (const auto& [text, trimmed] : cases) EXPECT_EQ(trimmingWhitespaceAndNewlines(text), trimmed) << text;
    EXPECT_TRUE(isWhitespaceOrNewline(U'\u3000'));
    EXPECT_FALSE(isWhitespaceOrNewline(U'\u200B'));
}

TEST(CharacterSet, PunctuationAndSymbolsAreTheirGeneralCategories) {
    for (const char32_t scalar : {U'.', U',', U'-', U'_', U'(', U'\u00AB', U'\u2019', U'\u3002', U'\U00010100'})
        EXPECT_TRUE(isPunctuation(scalar)) << static_cast<std::uint32_t>(scalar);
    // C's ispunct accepts '$', '+' and '^', but Unicode files them under symbols, so they fail
    // here and pass isSymbol below.
    for (const char32_t scalar : {U'$', U'+', U'^', U'\u00A9', U'\U0001F600', U'a', U'1', U' ', U'\u2581'})
        EXPECT_FALSE(isPunctuation(scalar)) << static_cast<std::uint32_t>(scalar);
    for (const char32_t scalar : {U'$', U'+', U'^', U'\u00A9', U'\U0001F600', U'\u20AC', U'\u2581'})
        EXPECT_TRUE(isSymbol(scalar)) << static_cast<std::uint32_t>(scalar);
    for (const char32_t scalar : {U'.', U'a', U' ', U'\u0301'}) EXPECT_FALSE(isSymbol(scalar)) << static_cast<std::uint32_t>(scalar);
}

TEST(CharacterSet, TrimsTheScalarsOfAnySet) {
    const auto punctuationOrSpace = [](char32_t scalar) { return isPunctuation(scalar) || isWhitespace(scalar); };
    // The apostrophe is punctuation too, yet it stays: from the right '»', the space and '!' go,
    // and the 't' ends the trimming before the apostrophe is reached.
    EXPECT_EQ(trimming("« Don't! »", punctuationOrSpace), "Don't");
    EXPECT_EQ(trimming("...", punctuationOrSpace), "");
    // The dollar sign is a symbol and so outside the set; only the full stop goes.
    EXPECT_EQ(trimming("$5.", punctuationOrSpace), "$5");
}

}  // namespace
}  // namespace platform::foundation

namespace platform::foundation {
namespace {

TEST(CharacterSet, ControlLetterDigitAndNewlineClasses) {
    // The classes overlap: a line feed and U+0085 are both control and newline, while U+2028 is a
    // newline alone. A combining accent counts with the letters, and superscript two (U+00B2) is
    // no decimal digit.
    struct Case { char32_t scalar; bool control, letter, digit, newline; };
    const Case cases[] = {
        {U'\t', true, false, false, false}, {U'\n', true, false, false, true}, {0x200B, true, false, false, false},
        {0x2028, false, false, false, true}, {0x85, true, false, false, true}, {U'a', false, true, false, false},
        {0x301, false, true, false, false}, {U'7', false, false, true, false}, {0x0663, false, false, true, false},
        {0xB2, false, false, false, false}, {U' ', false, false, false, false}, {U'-', false, false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isControl(c.scalar), c.control) << std::hex << static_cast<unsigned>(c.scalar);
        EXPECT_EQ(isLetterOrMark(c.scalar), c.letter) << std::hex << static_cast<unsigned>(c.scalar);
        EXPECT_EQ(isDecimalDigit(c.scalar), c.digit) << std::hex << static_cast<unsigned>(c.scalar);
        EXPECT_EQ(isNewline(c.scalar), c.newline) << std::hex << static_cast<unsigned>(c.scalar);
    }
}

TEST(CharacterSet, WhiteSpaceProperty) {
    for (const char32_t scalar : {U' ', U'\t', U'\n', U'\r', U'\u0085', U'\u00A0', U'\u2028', U'\u3000'}) {
        EXPECT_TRUE(hasWhiteSpaceProperty(scalar)) << static_cast<std::uint32_t>(scalar);
    }
    for (const char32_t scalar : {U'a', U'_', U'\u200B', U'\uFEFF', U'\u00AD'}) {
        EXPECT_FALSE(hasWhiteSpaceProperty(scalar)) << static_cast<std::uint32_t>(scalar);
    }
}

TEST(CharacterSet, DiacriticProperty) {
    for (const char32_t scalar : {U'\u0301', U'\u0300', U'\u0327', U'\u0308', U'\u0303', U'\u00B4', U'^'}) {
        EXPECT_TRUE(hasDiacriticProperty(scalar)) << static_cast<std::uint32_t>(scalar);
    }
    // U+00E9 carries its accent within a letter and lacks the property, whereas the separate
    // accent U+0301 has it.
    for (const char32_t scalar : {U'a', U'\u00E9', U'\u00DF', U'\u0915'}) {
        EXPECT_FALSE(hasDiacriticProperty(scalar)) << static_cast<std::uint32_t>(scalar);
    }
}

}  // namespace
}  // namespace platform::foundation
