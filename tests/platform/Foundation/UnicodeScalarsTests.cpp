/*
 * Checks decoding UTF-8 to scalars, encoding them back, and the validity test and repair for
 * malformed bytes.
 */
#include "platform/Foundation/UnicodeScalars.hpp"

#include <gtest/gtest.h>

namespace platform::foundation {
namespace {

TEST(UnicodeScalars, DecodesUtf8AndRepairsInvalidBytes) {
    EXPECT_EQ(unicodeScalars(""), U"");
    EXPECT_EQ(unicodeScalars("aß\u2581😀"), U"aß\u2581😀");
    // The literal is split because b would otherwise be read as part of the hex escape.
    EXPECT_EQ(unicodeScalars("a\xff" "b"), U"a\uFFFDb");
    // Two bytes of a three-byte sequence give one replacement character, not one for each byte.
    EXPECT_EQ(unicodeScalars("\xe2\x96"), U"\uFFFD");  // truncated sequence
}

TEST(UnicodeScalars, TellsWellFormedUtf8) {
    for (const char* valid : {"", "main\n", "aß\u2581😀"}) EXPECT_TRUE(isValidUTF8(valid)) << valid;
    // The last two are an overlong slash and an encoded surrogate, both forbidden in UTF-8
    // although their bit patterns look complete.
    for (const char* invalid : {"a\xff", "\xe2\x96", "\xc0\xaf", "\xed\xa0\x80"}) EXPECT_FALSE(isValidUTF8(invalid)) << invalid;
}

TEST(UnicodeScalars, RepairsToWellFormedUtf8) {
    EXPECT_EQ(repairedUTF8("aß\u2581😀"), "aß\u2581😀");
    EXPECT_EQ(repairedUTF8("a\xff" "b"), "a\uFFFDb");
    EXPECT_EQ(repairedUTF8("\xe2\x96"), "\uFFFD");
    EXPECT_TRUE(isValidUTF8(repairedUTF8("\xc0\xaf\xed\xa0\x80")));
}

TEST(UnicodeScalars, EncodesScalarsAsUTF8) {
    EXPECT_EQ(utf8(U"aé中😀"), "aé中😀");
    // A surrogate and a value above 0x10FFFF are no scalars, so each becomes U+FFFD.
    EXPECT_EQ(utf8(std::u32string{0xD800, 0x110000, U'x'}), "\uFFFD\uFFFDx");
    EXPECT_EQ(utf8(unicodeScalars("plˈy\u0303")), "plˈy\u0303");
}

}  // namespace
}  // namespace platform::foundation
