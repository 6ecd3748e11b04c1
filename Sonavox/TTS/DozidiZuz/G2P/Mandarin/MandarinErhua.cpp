/*
 * Folds r suffixes into the syllables before them, changing the list in place.
 */
#include "Sonavox/TTS/DozidiZuz/G2P/Mandarin/MandarinErhua.hpp"

namespace sonavox::MandarinErhua {

void merge(std::vector<MandarinPinyinNormalizer::Syllable>& syllables) {
    for (auto index = static_cast<std::ptrdiff_t>(syllables.size()) - 1; index >= 1;) {
        const auto& suffix = syllables[static_cast<std::size_t>(index)];
        auto& previous = syllables[static_cast<std::size_t>(index - 1)];
        if (suffix.base == "er" && suffix.mergesAsErhua && !previous.base.empty() && previous.base != "er") {
            previous.erhua = true;
            syllables.erase(syllables.begin() + index);
            // The syllable just marked is no "er", so it cannot be a suffix and is stepped over.
            // From index 1 this gives -1, hence the signed index.
            index -= 2;
        } else {
            index -= 1;
        }
    }
}

}  // namespace sonavox::MandarinErhua
