#include "Sonavox/TTS/DozidiZuz/G2P/Mandarin/MandarinToneSandhi.hpp"

namespace sonavox::MandarinToneSandhi {

void apply(std::vector<MandarinPinyinNormalizer::Syllable>& syllables) {
    if (syllables.size() < 2) return;
    // Each step changes only the earlier syllable, so every condition reads the dictionary's tones.
    for (std::size_t index = 0; index + 1 < syllables.size(); ++index) {
        auto& previous = syllables[index];
        const auto nextTone = syllables[index + 1].tone;
        if (previous.base == "bu" && previous.tone == 4 && nextTone == 4) {
            previous.tone = 2;
        } else if (previous.base == "yi" && previous.tone == 1) {
            if (nextTone >= 1 && nextTone <= 3) previous.tone = 4;
            if (nextTone == 4) previous.tone = 2;
        }
    }
    // Every third tone of a run but the last becomes second.
    for (std::size_t index = 0; index + 1 < syllables.size(); ++index) {
        if (syllables[index].tone == 3 && syllables[index + 1].tone == 3) syllables[index].tone = 2;
    }
}

}  // namespace sonavox::MandarinToneSandhi
