/*
 * Rewrites tones in place in three ordered passes: bu and yi by the tone that follows, third tones
 * inside each word, then third tones where two neighbouring words meet. Each pass reads the tones
 * left by the one before, so their order shapes the result. The word ranges are checked first
 * because the passes index the syllables through them without further tests.
 */
#include "Sonavox/TTS/DozidiZuz/G2P/Mandarin/MandarinToneSandhiPOS.hpp"

#include <optional>

#include "platform/Foundation/Precondition.hpp"

namespace sonavox::MandarinToneSandhiPOS {
namespace {

using Syllables = std::vector<MandarinPinyinNormalizer::Syllable>;

// Within [begin, end), every third tone of a run but the last becomes second.
void thirdTones(Syllables& syllables, std::size_t begin, std::size_t end) {
    // Going forward, each test sees a right neighbour not yet changed, so 3 3 3 becomes 2 2 3.
    // Writing `index + 1 < end` keeps an empty range at 0 from underflowing.
    for (std::size_t index = begin; index + 1 < end; ++index) {
        if (syllables[index].tone == 3 && syllables[index + 1].tone == 3) syllables[index].tone = 2;
    }
}

}  // namespace

void apply(Syllables& syllables, const std::vector<WordRange>& words, const std::vector<std::string>& tags) {
    platform::foundation::precondition(words.size() == tags.size(), "one part-of-speech tag per word");
    for (const auto& [begin, end] : words) {
        platform::foundation::precondition(begin <= end && end <= syllables.size(), "word range within the syllables");
    }
    if (syllables.size() < 2) return;

    // Syllables outside every word stay empty here and never count as a standalone numeral.
    std::vector<std::optional<std::size_t>> wordOf(syllables.size());
    for (std::size_t word = 0; word < words.size(); ++word) {
        for (auto index = words[word].first; index < words[word].second; ++index) wordOf[index] = word;
    }
    const auto isStandaloneNumeral = [&](std::size_t index) {
        if (!wordOf[index]) return false;
        const auto word = *wordOf[index];
        return words[word].second - words[word].first == 1 && tags[word] == "m";
    };

    for (std::size_t index = 0; index + 1 < syllables.size(); ++index) {
        auto& previous = syllables[index];
        const auto& next = syllables[index + 1];
        if (previous.base == "bu" && previous.tone == 4 && next.tone == 4) {
            // Only the bases are compared: in "shi bu shi" with tones 4 4 4, bu keeps its 4.
            const bool questionForm = index > 0 && syllables[index - 1].base == next.base;
            if (!questionForm) previous.tone = 2;
        } else if (previous.base == "yi" && previous.tone == 1 && !isStandaloneNumeral(index)) {
            // Before a neutral tone (5) neither test holds and yi keeps tone 1.
            if (next.tone >= 1 && next.tone <= 3) previous.tone = 4;
            if (next.tone == 4) previous.tone = 2;
        }
    }

    // Words come before boundaries: 3 | 3 3 becomes 3 | 2 3, and the boundary pass then finds no
    // pair. A single flat pass would give 2 2 3.
    for (const auto& [begin, end] : words) thirdTones(syllables, begin, end);
    for (std::size_t word = 0; word + 1 < words.size(); ++word) {
        const auto& [earlierBegin, earlierEnd] = words[word];
        const auto& [laterBegin, laterEnd] = words[word + 1];
        // An empty word has no last syllable to read, and it also keeps the words on its two sides
        // from being compared.
        if (earlierBegin == earlierEnd || laterBegin == laterEnd) continue;
        if (syllables[earlierEnd - 1].tone == 3 && syllables[laterBegin].tone == 3) syllables[earlierEnd - 1].tone = 2;
    }
}

}  // namespace sonavox::MandarinToneSandhiPOS
