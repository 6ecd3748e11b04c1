#pragma once

#include <cstdint>
#include <string>

namespace sonavox {

// Rewrites English text for the LuxTTS phonemiser: typographic and East Asian punctuation to
// ASCII, a fixed list of abbreviations written out, and digits, money, fractions, decimals,
// percentages and ordinals as English words. Pure text processing; every operation may be called
// from any thread. Numbers get spaces around them; runs of spaces are left for the phonemiser.
class LuxTtsEnglishNormalizer {
public:
    LuxTtsEnglishNormalizer() = delete;

    // Punctuation, then abbreviations, then numbers. A text with nothing to change comes back as
    // the same string, uncopied.
    static std::string normalize(std::string text);
    static std::string mapPunctuations(std::string text);
    static std::string normalizeNumbers(std::string text);

    // "forty-two", "one hundred twenty-three", "one million, one", "minus five".
    static std::string cardinalWords(std::int64_t n);
    // The ordinal words of the number the text starts with ("21st" gives "twenty-first"); the text
    // itself when it does not start with a number that fits 64 bits.
    static std::string ordinalWords(const std::string& text);
    // "twenty-one" gives "twenty-first", "eleven" "eleventh", "twenty" "twentieth".
    static std::string ordinalize(const std::string& words);
};

}  // namespace sonavox
