/*
 * Checks the splitting of a pinyin syllable into a plain base and a tone number from 1 to 5. One
 * entry point reads tone marks and always gives a syllable; the other reads a trailing digit and
 * gives nothing when the form does not fit.
 */
#include "Sonavox/TTS/DozidiZuz/G2P/Mandarin/MandarinPinyinNormalizer.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace sonavox {
namespace {

using MandarinPinyinNormalizer::Syllable;

TEST(MandarinPinyinNormalizer, ToneMarkForms) {
    // Composed and combining marks give the same result, ü becomes v, and no mark means tone 5.
    // With two marks the last counts: hǎoà has 3, then 4, and ends as 4. Capital Ā is left alone,
    // and a digit is ordinary text.
    const struct {
        std::string pinyin;
        Syllable syllable;
    } table[] = {
        {"zhōng", {"zhong", 1}},
        {"zho\u0304ng", {"zhong", 1}},
        {"lǜ", {"lv", 4}},
        {"lu\u0308\u0300", {"lv", 4}},
        {"lü", {"lv", 5}},
        {"ma", {"ma", 5}},
        {"ḿ", {"m", 2}},
        {"ň", {"n", 3}},
        {"Mā", {"Ma", 1}},
        {"Ā", {"Ā", 5}},
        {"hǎoà", {"haoa", 4}},
        {"àü", {"av", 4}},
        {"", {"", 5}},
        {"x1", {"x1", 5}},
    };
    for (const auto& [pinyin, syllable] : table) EXPECT_EQ(MandarinPinyinNormalizer::normalize(pinyin), syllable) << pinyin;
}

TEST(MandarinPinyinNormalizer, ToneDigitForms) {
    // Needs a non-empty base and a final digit from 1 to 5; a tone mark or space in the base is
    // refused. Unlike the mark form, it lowers capitals: Lü4 gives lv.
    const struct {
        std::string pinyin;
        std::optional<Syllable> syllable;
    } table[] = {
        {"zhong1", Syllable{"zhong", 1}},
        {"Lü4", Syllable{"lv", 4}},
        {"lu\u03084", Syllable{"lv", 4}},
        {"nv3", Syllable{"nv", 3}},
        {"ma5", Syllable{"ma", 5}},
        {"ma0", std::nullopt},
        {"ma6", std::nullopt},
        {"ma", std::nullopt},
        {"5", std::nullopt},
        {"zhōng1", std::nullopt},
        {"zhong 1", std::nullopt},
        {"ma\u06001", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [pinyin, syllable] : table) {
        EXPECT_EQ(MandarinPinyinNormalizer::parseDigitForm(pinyin), syllable) << pinyin;
    }
}

TEST(MandarinPinyinNormalizer, SyllablesAreEqualInAllThreeFields) {
    EXPECT_EQ((Syllable{"er", 2, false}), (Syllable{"er", 2, false}));
    EXPECT_NE((Syllable{"er", 2, false}), (Syllable{"er", 2, true}));
    EXPECT_NE((Syllable{"er", 2, false}), (Syllable{"er", 3, false}));
    EXPECT_NE((Syllable{"er", 2, false}), (Syllable{"e", 2, false}));
}

}  // namespace
}  // namespace sonavox
