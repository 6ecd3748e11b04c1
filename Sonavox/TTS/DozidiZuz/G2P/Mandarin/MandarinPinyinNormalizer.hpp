#pragma once

#include <optional>
#include <string>
#include <string_view>

// Written pinyin syllables as a toneless base and a tone number.
namespace sonavox::MandarinPinyinNormalizer {

// One Mandarin syllable: ü is written v in the base; tones 1 to 4, 5 for the neutral tone;
// `erhua` when the syllable carries the r suffix (set only where an "er" syllable is merged).
// `mergesAsErhua` marks an "er" that is such a suffix: one read from 儿 or written in a custom
// lexicon (二, 而, 耳 are syllables of their own).
struct Syllable {
    std::string base;
    int tone = 5;
    bool erhua = false;
    bool mergesAsErhua = false;

    friend bool operator==(const Syllable&, const Syllable&) = default;
};

// A syllable with tone marks (zhōng, lǜ, ḿ): each marked vowel gives its letter and tone, the
// later one counting; other characters pass unchanged (no case folding); no mark gives tone 5.
// Characters compare by canonical equivalence. Never fails.
Syllable normalize(std::string_view pinyin);

// A syllable with a tone digit 1-5 at its end (zhong1, Lü4, nv3); lower-cased letters a-z, ü as
// v. Nothing for any other form.
std::optional<Syllable> parseDigitForm(std::string_view pinyin);

}  // namespace sonavox::MandarinPinyinNormalizer
