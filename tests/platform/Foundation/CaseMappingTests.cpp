/*
 * Checks three ways of changing case in UTF-8 text: full Unicode mapping, lowering of ASCII
 * letters alone, and folding for comparison. The full mappings may change the length of the text
 * and put U+FFFD in place of a malformed byte, while the ASCII one leaves such bytes alone.
 */
#include "platform/Foundation/CaseMapping.hpp"

#include <gtest/gtest.h>

namespace platform::foundation {
namespace {

TEST(CaseMapping, LowerCasesEveryScalarWithoutContext) {
    const std::pair<const char*, const char*> cases[] = {
        {"Hello WORLD", "hello world"},
        {"\u00C4\u00D6\u00DC \u1E9E", "\u00E4\u00F6\u00FC \u00DF"},
        {"\u0130", "i\u0307"},                      // full mapping: one scalar becomes two
        {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C3"},  // no final-sigma rule
        {"\u2581The", "\u2581the"},
        {"I", "i"},                                 // no Turkish rule
        {"\U00010400", "\U00010428"},               // beyond the basic plane
        {"a\xff", "a\uFFFD"},
        {"", ""},
    };
    for (const auto& [text, lower] : cases) EXPECT_EQ(lowercased(text), lower) << text;
}

TEST(CaseMapping, ASCIILowerCasingLeavesEveryOtherByte) {
    // The characters '@' and '[' stand directly before 'A' and after 'Z', and '`' directly before
    // 'a', so they pin the ends of the range that changes.
    EXPECT_EQ(asciiLowercased("Content-Type: TEXT/Html; \u00C4\u0130Z@[`"), "content-type: text/html; \u00C4\u0130z@[`");
    EXPECT_EQ(asciiLowercased("a\xff"), "a\xff");
}

TEST(CaseMapping, UpperCasesEveryScalarWithFullMappings) {
    const std::pair<const char*, const char*> cases[] = {
        {"hello World", "HELLO WORLD"},
        {"\u00E4\u00F6\u00FC", "\u00C4\u00D6\u00DC"},
        {"stra\u00DFe", "STRASSE"},          // one scalar becomes two
        {"\uFB01x", "FIX"},                  // a ligature
        {"i", "I"},                           // no Turkish rule
        {"a\xff", "A\uFFFD"},
        {"", ""},
    };
    for (const auto& [text, upper] : cases) EXPECT_EQ(uppercased(text), upper) << text;
}

TEST(CaseMapping, FoldsFully) {
    // Full folding turns the sharp s into "ss", so both sides become "strasse"; lowering alone
    // would keep them apart.
    EXPECT_EQ(caseFolded("Straße"), caseFolded("STRASSE"));
    EXPECT_EQ(caseFolded("ÄRGER"), "ärger");
}

}  // namespace
}  // namespace platform::foundation
