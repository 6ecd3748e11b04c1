// The phoneme classes, stress marks and the mapping of plain phoneme strings onto the voice's
// eSpeak-style symbol set.
#include <algorithm>

#include "Sonavox/TTS/DozidiZuz/G2P/French/FrenchPhonology.hpp"
#include "platform/Foundation/Graphemes.hpp"
#include "platform/Foundation/RegularExpression.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"

namespace sonavox::FrenchPhonology {
namespace {

namespace foundation = platform::foundation;
using foundation::RegularExpression;

// The stress marks stand directly before the vowel they belong to; the length mark and the tilde
// stand after it.
constexpr char32_t primaryMark = U'ˈ';
constexpr char32_t secondaryMark = U'ˌ';
constexpr char32_t lengthMark = U'ː';
constexpr char32_t combiningTilde = U'\u0303';
constexpr char32_t schwa = U'ə';

// Consonants that can come second in a syllable onset: a pair such as "bʁ" belongs to the next
// syllable and leaves the vowel before it open.
const std::set<char32_t>& onsetSeconds() {
    static const std::set<char32_t> scalars{U'ʁ', U'l', U'j'};
    return scalars;
}

bool isVowel(char32_t scalar) { return vowels().contains(scalar); }
bool isConsonant(char32_t scalar) { return consonants().contains(scalar); }

struct Patterns {
    RegularExpression devoicingSpelling{"b[tsc]"};
    RegularExpression devoicedP{"p(?=[tsk])"};
    RegularExpression doubledConsonantAfterE{"e(ll|ss|tt|nn|mm|rr)"};
    RegularExpression doubledConsonantAfterO{"o(mm|nn|pp|ll|tt|rr|ff|cc)"};
    // "pʁijɛʁ" becomes "pʁiɛʁ". The class holds the IPA "ɡ", which step 1 has put in place of a
    // plain "g".
    RegularExpression glideAfterCluster{"(?<=[bdfɡkpstv][lʁ])ij(?=[aeiouyøœɛɔɑə])"};
    // After the "ô" or "û" only letters other than the listed vowels may follow, then an optional
    // "e" and "s": "côte" matches, "hôtel" does not.
    RegularExpression longFinalVowel{"[ôû][^aeiouyéèêàâîôû]*e?s?$"};
};

// Compiled on the first call and then shared; initialising a static local is thread-safe.
const Patterns& patterns() {
    static const Patterns compiled;
    return compiled;
}

// Group 1 of every match, in order.
std::vector<std::string> allMatches(std::string_view text, const RegularExpression& pattern) {
    // The pattern must have a capture group, as its text is what is returned: "ll" for "belle",
    // not "ell".
    const foundation::UTF16Text utf16(text);
    std::vector<std::string> found;
    for (const auto& match : pattern.matches(utf16)) found.push_back(utf16.substring(match.range(1)));
    return found;
}

// An accented letter takes more than one byte in UTF-8 and is therefore no member, so the sets can
// hold ASCII letters only.
bool inSet(std::string_view character, std::string_view members) {
    return character.size() == 1 && members.find(character[0]) != std::string_view::npos;
}

// Step 3: an "e" before a consonant cluster at the start of the word is heard as a schwa.
void insertInitialSchwa(std::u32string& scalars, std::string_view word) {
    const auto letters = foundation::graphemeClusters(word);
    if (scalars.size() < 2 || letters.size() < 3 || letters[0] != "e") return;
    if (inSet(letters[1], "aeiouy") || inSet(letters[2], "aeiouysxz")) return;
    if (letters.size() != 3 && letters[2] == letters[3]) return;
    if (!isConsonant(scalars[0]) || !isConsonant(scalars[1]) || onsetSeconds().contains(scalars[1])) return;
    scalars.insert(scalars.begin() + 1, schwa);
}

// Step 5: "œ" and "ɔ" close to "ø" and "o" in open syllables before the stressed one.
void adjustVowelQualities(std::u32string& scalars, std::string_view word) {
    // This is -1 without a vowel, hence the signed positions below.
    const int stressed = lastVowelIndex(scalars);
    const bool doubledO = patterns().doubledConsonantAfterO.isMatch(word);
    const bool spelledWithOE = word.find("œ") != std::string_view::npos;
    for (std::size_t index = 0; index < scalars.size(); ++index) {
        const char32_t next = index + 1 < scalars.size() ? scalars[index + 1] : 0;
        const auto position = static_cast<int>(index);
        if (scalars[index] == U'œ') {
            // With a tilde after it the letter is part of a nasal vowel, which is a sound of its
            // own and stays.
            if (next == combiningTilde) continue;
            if (position < stressed) {
                scalars[index] = U'ø';
            } else if ((next == U'v' || next == U'p' || next == U't' || next == U'b') && !spelledWithOE) {
                scalars[index] = U'ø';
            }
        } else if (scalars[index] == U'ɔ') {
            if (next == combiningTilde || position >= stressed || doubledO) continue;
            // "sɔlɛj" becomes "solɛj", as a vowel follows the "l". In "pɔʁte" the "ʁ" and "t"
            // close the syllable and "ɔ" stays, while a pair such as "bʁ" would leave it open.
            const bool closed = index + 2 < scalars.size() && isConsonant(scalars[index + 1]) &&
                                isConsonant(scalars[index + 2]) && !onsetSeconds().contains(scalars[index + 2]);
            if (!closed) scalars[index] = U'o';
        }
    }
}

// Step 6: a schwa between single consonants, with vowels around them, is not spoken.
void dropSchwas(std::u32string& scalars) {
    // The test needs two scalars on either side. The early return also keeps the loop away from
    // strings too short for that.
    if (scalars.size() < 5) return;
    for (std::size_t index = 2; index + 2 < scalars.size(); ++index) {
        // "samədi" becomes "samdi". After a nasal vowel the schwa stays, because the scalar two
        // places back is then the tilde and not a vowel.
        if (scalars[index] == schwa && isConsonant(scalars[index - 1]) && isVowel(scalars[index - 2]) &&
            isConsonant(scalars[index + 1]) && isVowel(scalars[index + 2])) {
            // A schwa in the next syllable now has two consonants before it and so fails the test:
            // two in a row are not both dropped.
            scalars.erase(index, 1);
        }
    }
}

// Step 7: "ɲ" as "nj", at the end only after a, e or ɛ.
void splitPalatalNasal(std::u32string& scalars) {
    std::u32string result;
    for (std::size_t index = 0; index < scalars.size(); ++index) {
        const bool last = index + 1 == scalars.size();
        // "mɔ̃taɲ" ends in "anj", while a final "ɲ" after "i" is kept as it is.
        if (scalars[index] == U'ɲ' &&
            (!last || (index > 0 && (scalars[index - 1] == U'a' || scalars[index - 1] == U'e' || scalars[index - 1] == U'ɛ')))) {
            result += U"nj";
        } else {
            result += scalars[index];
        }
    }
    scalars = std::move(result);
}

}  // namespace

const std::set<char32_t>& vowels() {
    static const std::set<char32_t> scalars{U'a', U'e', U'i', U'o', U'u', U'y', U'ø', U'œ', U'ɛ', U'ɔ', U'ɑ', U'ə', U'ɜ'};
    return scalars;
}

const std::set<char32_t>& consonants() {
    static const std::set<char32_t> scalars{U'b', U'd', U'f', U'ɡ', U'k', U'l', U'm', U'n', U'p', U's',
                                            U't', U'v', U'z', U'ʃ', U'ʒ', U'ʁ', U'j', U'w', U'ɲ', U'ŋ'};
    return scalars;
}

// Index of the vowel that takes the stress, or -1 without one. A schwa that is the last vowel
// gives way to the vowel before it: in "paʁtə" the result is 1, the "a". A schwa that is the only
// vowel is returned itself.
int lastVowelIndex(std::u32string_view phonemes) {
    for (auto index = static_cast<int>(phonemes.size()) - 1; index >= 0; --index) {
        if (!isVowel(phonemes[static_cast<std::size_t>(index)])) continue;
        if (phonemes[static_cast<std::size_t>(index)] != schwa) return index;
        for (auto earlier = index - 1; earlier >= 0; --earlier) {
            if (isVowel(phonemes[static_cast<std::size_t>(earlier)])) return earlier;
        }
        return index;
    }
    return -1;
}

// The mark goes right before the vowel, not before its syllable: "tabl" becomes "tˈabl". Marks
// already present are not removed, so callers strip them first; a string without a vowel comes
// back unchanged.
std::string addStress(std::string_view phonemes, Stress stress) {
    if (stress == Stress::none) return std::string(phonemes);
    auto scalars = foundation::unicodeScalars(phonemes);
    const auto index = lastVowelIndex(scalars);
    if (index < 0) return std::string(phonemes);
    scalars.insert(scalars.begin() + index, stress == Stress::primary ? primaryMark : secondaryMark);
    return foundation::utf8(scalars);
}

std::string stripStress(std::string_view phonemes) {
    auto scalars = foundation::unicodeScalars(phonemes);
    std::erase_if(scalars, [](char32_t scalar) { return scalar == primaryMark || scalar == secondaryMark; });
    return foundation::utf8(scalars);
}

// `word` is the spelling and steers steps 2 to 5 and 9; the other steps look at the phonemes
// alone. Many steps test direct neighbours, which a stress mark would separate, so wordPhonemes
// adds the stress only afterwards.
std::string mapToEspeak(std::string_view phonemes, std::string_view word) {
    auto scalars = foundation::unicodeScalars(phonemes);
    // 1. Symbols.
    for (auto& scalar : scalars) {
        // The phoneme sets and patterns know only the IPA "ɡ", so this has to come before all
        // other steps.
        if (scalar == U'g') scalar = U'ɡ';
        if (scalar == U'ɥ') scalar = U'y';
    }
    // The leading "ʼ" tells that liaison is blocked; wordPhonemes reads it from the unmapped
    // string, so it can go here.
    std::erase_if(scalars, [](char32_t scalar) { return scalar == U'ʼ' || scalar == U'‿'; });

    // 2. A "b" spelled before t, s or c is devoiced in the phonemes; voice it back.
    if (patterns().devoicingSpelling.isMatch(word)) {
        // Only the first such "p" is changed: "apsɑ̃" for "absent" becomes "absɑ̃".
        for (std::size_t index = 0; index + 1 < scalars.size(); ++index) {
            const auto next = scalars[index + 1];
            if (scalars[index] == U'p' && (next == U't' || next == U's' || next == U'k')) {
                scalars[index] = U'b';
                break;
            }
        }
    }

    insertInitialSchwa(scalars, word);

    // 4. "e" before a doubled consonant is open.
    auto text = foundation::utf8(scalars);
    // For "belle" the pair "ll" turns "bel" into "bɛl". Each replacement removes one "e", so a
    // second equal pair in the word finds the next one.
    for (const auto& pair : allMatches(word, patterns().doubledConsonantAfterE)) {
        const std::string consonant = pair == "rr" ? "ʁ" : pair.substr(0, 1);
        const auto found = text.find("e" + consonant);
        if (found != std::string::npos) text.replace(found, 1, "ɛ");
    }
    scalars = foundation::unicodeScalars(text);

    adjustVowelQualities(scalars, word);
    // Has to follow the vowel step: dropping the schwa of "ɔlədi" first would put "l" and "d"
    // together, and the "ɔ" would count as closed.
    dropSchwas(scalars);
    // Has to follow the schwa step, where "ɲ" counts as one consonant; as "nj" it would be two and
    // keep the schwa after it.
    splitPalatalNasal(scalars);

    // 8. No glide "j" after an obstruent-liquid cluster before a vowel.
    text = patterns().glideAfterCluster.replacingMatches(foundation::utf8(scalars), "i");

    // 9. "ô" and "û" in the last syllable are long.
    if (patterns().longFinalVowel.isMatch(word)) {
        scalars = foundation::unicodeScalars(text);
        const auto index = lastVowelIndex(scalars);
        // "kot" for "côte" becomes "koːt". Another last vowel, such as the "u" of "goût", gets no
        // length.
        if (index >= 0 && (scalars[static_cast<std::size_t>(index)] == U'o' || scalars[static_cast<std::size_t>(index)] == U'y')) {
            scalars.insert(scalars.begin() + index + 1, lengthMark);
            text = foundation::utf8(scalars);
        }
    }
    return text;
}

}  // namespace sonavox::FrenchPhonology
