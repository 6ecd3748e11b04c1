/*
 * Reads one written pinyin syllable, marked with tone accents or ending in a tone digit, into a
 * toneless base and a tone number. Both readers walk the text by grapheme cluster, so a letter and
 * its combining marks count as one character, and compose a cluster to NFC before comparing it.
 * The accent reader looks clusters up in a constant table and lets unknown ones through, while the
 * digit reader refuses the whole text for one bad character.
 */
#include "Sonavox/TTS/DozidiZuz/G2P/Mandarin/MandarinPinyinNormalizer.hpp"

#include <unordered_map>
#include <utility>

#include "platform/Foundation/CaseMapping.hpp"
#include "platform/Foundation/Graphemes.hpp"
#include "platform/Foundation/Normalization.hpp"

namespace sonavox::MandarinPinyinNormalizer {
namespace {

namespace foundation = platform::foundation;

// A tone-marked character (NFC) to its base letter and tone; 0 for plain ü, which has no tone.
const std::unordered_map<std::string, std::pair<char, int>>& table() {
    static const std::unordered_map<std::string, std::pair<char, int>> marks{
        {"ā", {'a', 1}}, {"á", {'a', 2}}, {"ǎ", {'a', 3}}, {"à", {'a', 4}}, {"ē", {'e', 1}}, {"é", {'e', 2}},
        {"ě", {'e', 3}}, {"è", {'e', 4}}, {"ī", {'i', 1}}, {"í", {'i', 2}}, {"ǐ", {'i', 3}}, {"ì", {'i', 4}},
        {"ō", {'o', 1}}, {"ó", {'o', 2}}, {"ǒ", {'o', 3}}, {"ò", {'o', 4}}, {"ū", {'u', 1}}, {"ú", {'u', 2}},
        {"ǔ", {'u', 3}}, {"ù", {'u', 4}}, {"ǖ", {'v', 1}}, {"ǘ", {'v', 2}}, {"ǚ", {'v', 3}}, {"ǜ", {'v', 4}},
        {"ü", {'v', 0}}, {"ń", {'n', 2}}, {"ň", {'n', 3}}, {"ǹ", {'n', 4}}, {"ḿ", {'m', 2}}};
    return marks;
}

}  // namespace

Syllable normalize(std::string_view pinyin) {
    Syllable syllable;
    foundation::forEachGraphemeCluster(pinyin, [&](std::string_view character) {
        // A one-byte cluster is plain ASCII and cannot be a key of the table, so it skips
        // composition and lookup.
        if (character.size() == 1) {
            syllable.base += character;
            return;
        }
        const auto found = table().find(foundation::nfc(character));
        if (found == table().end()) {
            syllable.base += character;
            return;
        }
        syllable.base += found->second.first;
        // The 0 of plain ü must not overwrite a tone: "lü" keeps the default 5, while "lǜ" gives
        // base "lv" and tone 4.
        if (found->second.second != 0) syllable.tone = found->second.second;
    });
    return syllable;
}

std::optional<Syllable> parseDigitForm(std::string_view pinyin) {
    if (pinyin.empty()) return std::nullopt;
    const auto characters = foundation::graphemeClusters(pinyin);
    const auto& lastCharacter = characters.back();
    // The size test also guarantees that the digit is one byte, so cutting one byte off below
    // removes exactly it.
    if (lastCharacter.size() != 1 || lastCharacter[0] < '1' || lastCharacter[0] > '5') return std::nullopt;
    const auto last = lastCharacter[0];
    const auto rest = foundation::lowercased(pinyin.substr(0, pinyin.size() - 1));
    if (rest.empty()) return std::nullopt;
    Syllable syllable{.base = "", .tone = last - '0'};
    bool valid = true;
    foundation::forEachGraphemeCluster(rest, [&](std::string_view character) {
        if (character.size() == 1 && character[0] >= 'a' && character[0] <= 'z') {
            syllable.base += character;
        } else if (foundation::nfc(character) == "ü") {
            syllable.base += 'v';
        } else {
            // A return here would leave just the callback, so a flag carries the refusal out of
            // the walk.
            valid = false;
        }
    });
    if (!valid) return std::nullopt;
    return syllable;
}

}  // namespace sonavox::MandarinPinyinNormalizer
