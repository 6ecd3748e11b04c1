#pragma once

#include <vector>

#include "Sonavox/TTS/DozidiZuz/G2P/Mandarin/MandarinPinyinNormalizer.hpp"

// Tone changes of connected Mandarin speech over a text's syllables, without word boundaries:
// 不 and 一 before other tones, then runs of third tones. Only tones change.
namespace sonavox::MandarinToneSandhi {

void apply(std::vector<MandarinPinyinNormalizer::Syllable>& syllables);

}  // namespace sonavox::MandarinToneSandhi
