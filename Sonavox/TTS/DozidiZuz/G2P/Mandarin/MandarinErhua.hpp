#pragma once

#include <vector>

#include "Sonavox/TTS/DozidiZuz/G2P/Mandarin/MandarinPinyinNormalizer.hpp"

namespace sonavox::MandarinErhua {

// Folds each r suffix (an "er" syllable marked `mergesAsErhua`) into the syllable before it, right
// to left: that syllable gets `erhua` and the suffix goes, its tone with it. An "er" after nothing,
// after an empty syllable or after another "er" stays.
void merge(std::vector<MandarinPinyinNormalizer::Syllable>& syllables);

}  // namespace sonavox::MandarinErhua
