/*
 * Pins the normalization functions down with pairs of input and expected UTF-8 text: the canonical
 * and compatibility forms, composed and decomposed, and the comparisons and diacritic folding
 * beside them. The canonical forms leave a ligature whole, while the compatibility forms split it
 * into letters. The functions under test are called with plain strings, and no test depends on
 * another.
 */
#include "platform/Foundation/Normalization.hpp"

#include <gtest/gtest.h>

namespace platform::foundation {
namespace {

TEST(Normalization, ComposesToFormC) {
    EXPECT_EQ(nfc("e\u0301"), "\u00E9");
    // Text that is already composed comes back unchanged, so normalizing twice does no harm.
    EXPECT_EQ(nfc("\u00E9"), "\u00E9");
    EXPECT_EQ(nfc("a\u0323\u0302"), "\u1EAD");  // combining marks reordered, then composed
    EXPECT_EQ(nfc("\uFB01"), "\uFB01");         // compatibility ligature is left alone
    EXPECT_EQ(nfc(""), "");
}

TEST(Normalization, CanonicalEquivalence) {
    EXPECT_TRUE(isCanonicallyEquivalent("caf\u00E9", "cafe\u0301"));
    EXPECT_TRUE(isCanonicallyEquivalent("q\u0307\u0323", "q\u0323\u0307"));  // mark order
    EXPECT_TRUE(isCanonicallyEquivalent("\u212B", "\u00C5"));                // Angstrom sign
    EXPECT_FALSE(isCanonicallyEquivalent("\uFB01", "fi"));                   // only compatibility-equivalent
    EXPECT_FALSE(isCanonicallyEquivalent("e", "\u00E9"));
}

TEST(Normalization, PrefixesCompareWholeCharactersUnderEquivalence) {
    EXPECT_TRUE(hasPrefix("house", "hous"));
    EXPECT_TRUE(hasPrefix("house", ""));
    // The two spellings of é differ in bytes and length, so a plain byte comparison would miss
    // this prefix.
    EXPECT_TRUE(hasPrefix("caf\u00E9s", "cafe\u0301"));
    EXPECT_FALSE(hasPrefix("cafe\u0301", "cafe"));  // the last character is e with an accent
    EXPECT_FALSE(hasPrefix("hou", "house"));
    EXPECT_FALSE(hasPrefix("", "a"));
}

}  // namespace
}  // namespace platform::foundation

namespace platform::foundation {
namespace {

TEST(Normalization, CompatibilityCompositionAndDiacriticFolding) {
    // These bytes are U+FF21, U+FF42 and U+FF43 in UTF-8.
    EXPECT_EQ(nfkc("\xEF\xBC\xA1\xEF\xBD\x82\xEF\xBD\x83"), "Abc");  // full-width letters
    EXPECT_EQ(nfkc("\xEF\xAC\x81"), "fi");                           // ligature
    EXPECT_EQ(nfkc("e\xCC\x81"), "\xC3\xA9");
    // The literal with ß is split before "e" because a hex escape swallows every hex digit that
    // follows it. ß has no decomposition and so stays, while é, Å and ö lose their marks.
    const std::pair<const char*, const char*> folds[] = {
        {"Caf\xC3\xA9", "Cafe"}, {"Stra\xC3\x9F" "e", "Stra\xC3\x9F" "e"}, {"\xC3\x85ngstr\xC3\xB6m", "Angstrom"},
        {"plain", "plain"}, {"", ""},
    };
    for (const auto& [text, folded] : folds) EXPECT_EQ(foldingDiacritics(text), folded) << text;
}

TEST(Normalization, CanonicalDecomposition) {
    EXPECT_EQ(nfd("\u00E7a\u00E0"), "c\u0327aa\u0300");
    EXPECT_EQ(nfd("\u00DF"), "\u00DF");
    // This compatibility ideograph has a canonical mapping to a single other ideograph, so even
    // the canonical form replaces it.
    EXPECT_EQ(nfd("\uF900"), "\u8C48");
    // A byte that is not valid UTF-8 turns into U+FFFD instead of failing the call.
    EXPECT_EQ(nfd("a\xFF"), "a\uFFFD");
}

TEST(Normalization, CompatibilityDecomposition) {
    // U+1E9B becomes s and U+0307; the U+0323 after it has the lower combining class and therefore
    // moves in front of U+0307.
    const std::pair<const char*, const char*> rows[] = {
        {"\u00E9", "e\u0301"},          {"\uFB01", "fi"}, {"\uFF21\u00B2", "A2"}, {"\u1E9B\u0323", "s\u0323\u0307"},
        {"\u00DF", "\u00DF"},           {"", ""},          {"a\xFF", "a\uFFFD"},
        // Hangul syllables into their two or three conjoining jamo.
        {"\uAC00\uD55C", "\u1100\u1161\u1112\u1161\u11AB"},
    };
    for (const auto& [text, decomposed] : rows) EXPECT_EQ(nfkd(text), decomposed) << text;
}

}  // namespace
}  // namespace platform::foundation
