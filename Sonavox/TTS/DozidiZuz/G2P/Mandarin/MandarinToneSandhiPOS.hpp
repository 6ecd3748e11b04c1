#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "Sonavox/TTS/DozidiZuz/G2P/Mandarin/MandarinPinyinNormalizer.hpp"

// Tone changes of connected Mandarin speech with word boundaries and part-of-speech tags ("m"
// marks a numeral): 不 and 一 (not in the A-不-A question form, not 一 standing alone as a
// numeral), third tones within each word, then across word boundaries. Only tones change.
namespace sonavox::MandarinToneSandhiPOS {

// A word: the half-open range of its syllable indices.
using WordRange = std::pair<std::size_t, std::size_t>;

// Preconditions (fatal when broken): one tag per word, and every word range within the syllables.
void apply(std::vector<MandarinPinyinNormalizer::Syllable>& syllables, const std::vector<WordRange>& words,
           const std::vector<std::string>& tags);

}  // namespace sonavox::MandarinToneSandhiPOS
