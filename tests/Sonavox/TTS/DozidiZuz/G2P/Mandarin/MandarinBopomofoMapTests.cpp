/*
 * Checks two steps that follow each other in Mandarin reading: merging an r suffix into the
 * syllable before it, and encoding a syllable as bopomofo symbols. The erhua flag links them,
 * since the merge sets it and the encoder turns it into ㄦ.
 */
#include "Sonavox/TTS/DozidiZuz/G2P/Mandarin/MandarinBopomofoMap.hpp"

#include <gtest/gtest.h>

#include "Sonavox/TTS/DozidiZuz/G2P/Mandarin/MandarinErhua.hpp"

namespace sonavox {
namespace {

using MandarinPinyinNormalizer::Syllable;
using Syllables = std::vector<Syllable>;

// The code is initial, final, ㄦ if flagged, then the tone digit: "hua" with tone 1 and erhua gives
// ㄏ穵ㄦ1. Tones outside 1 to 5 leave the digit off, so "zhong" with 0 or 6 is ㄓ中. A base that can't
// be split into known parts gives no code at all.
TEST(MandarinBopomofoMap, EncodesSyllablesAsInitialFinalErhuaAndTone) {
    const struct {
        const char* syllable;
        int tone;
        bool erhua;
        std::optional<std::string> code;
    } cases[] = {
        {"zhong", 1, false, "ㄓ中1"}, {"ri", 4, false, "ㄖ十4"},   {"si", 4, false, "ㄙㄭ4"},   {"yu", 2, false, "ㄩ2"},
        {"ju", 3, false, "ㄐㄩ3"},    {"jue", 2, false, "ㄐ月2"},  {"gui", 4, false, "ㄍ为4"},  {"liu", 2, false, "ㄌ又2"},
        {"lun", 2, false, "ㄌ文2"},   {"hua", 1, true, "ㄏ穵ㄦ1"}, {"er", 2, false, "ㄦ2"},     {"m", 2, false, "ㄇ2"},
        {"yo", 1, false, std::nullopt}, {"", 1, false, std::nullopt}, {"zhong", 0, false, "ㄓ中"}, {"zhong", 6, false, "ㄓ中"},
        {"xuan", 3, false, "ㄒ元3"},  {"qun", 2, false, "ㄑ云2"},  {"wang", 2, false, "王2"},    {"yi", 1, true, "ㄧㄦ1"},
        {"chi", 1, false, "ㄔ十1"},   {"ci", 2, false, "ㄘㄭ2"},   {"ji", 1, false, "ㄐㄧ1"},   {"lv", 4, false, "ㄌㄩ4"},
        {"nve", 4, false, "ㄋ月4"},   {"kx", 1, false, std::nullopt}, {"v", 3, false, "ㄩ3"},    {"q", 5, false, "ㄑ5"},
    };
    for (const auto& [syllable, tone, erhua, code] : cases) {
        EXPECT_EQ(MandarinBopomofoMap::encode(syllable, tone, erhua), code) << syllable << tone;
    }
    // The table sizes catch an entry added or lost that none of the syllables above touches.
    EXPECT_EQ(MandarinBopomofoMap::initials().size(), 21U);
    EXPECT_EQ(MandarinBopomofoMap::initialMap().size(), 21U);
    EXPECT_EQ(MandarinBopomofoMap::finalMap().size(), 38U);
    EXPECT_EQ(MandarinBopomofoMap::allowedPunctuation().size(), 15U);
}

TEST(MandarinErhua, MergesOnlySuffixesFromErhuaSources) {
    // The last flag marks an "er" that came from an r suffix; only such a syllable may merge.
    const Syllable er{"er", 5, false, true};
    const Syllable plainEr{"er", 4, false, false};  // 二, 而, 耳
    const Syllable hua{"hua", 1};
    const Syllable huaR{"hua", 1, true};
    const struct {
        Syllables input;
        Syllables merged;
    } cases[] = {
        {{hua, er}, {huaR}},
        {{hua, er, er}, {huaR, er}},
        {{er, er}, {er, er}},
        {{er}, {er}},
        {{er, hua}, {er, hua}},
        {{{""}, er}, {{""}, er}},
        {{hua, er, hua, er}, {huaR, huaR}},
        // 十二, 然而: an "er" of its own stays a syllable.
        {{{"shi", 2}, plainEr}, {{"shi", 2}, plainEr}},
        {{{"ran", 2}, {"er", 2}}, {{"ran", 2}, {"er", 2}}},
        {{}, {}},
    };
    // The pair is copied because merge edits its argument in place and the table is const.
    for (auto [input, merged] : cases) {
        MandarinErhua::merge(input);
        EXPECT_EQ(input, merged);
    }
}

}  // namespace
}  // namespace sonavox
