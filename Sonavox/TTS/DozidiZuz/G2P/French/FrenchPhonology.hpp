#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// French text to the phoneme string of the Kokoro French voice: tokens, fixed phrases, spelled
// acronyms, elision, stress from function-word lists and punctuation, hyphenated compounds,
// liaison (not before an aspirated h), the eSpeak-style symbol set, and the spacing of words and
// punctuation. Pronunciations come from the caller's lookup. Stateless; callable from any thread.
// Phoneme strings are sequences of Unicode scalars; stress marks stand right before the vowel.
namespace sonavox::FrenchPhonology {

struct Token {
    std::string text;
    // Letters, possibly joined by "'" or "-".
    bool isWord = false;
    // White space preceded it.
    bool spaceBefore = false;
};

enum class Stress { primary, secondary, none };

// A lookup's answer: a lexicon entry already in the voice's symbol style, with its h-aspiré flag,
// or a plain phoneme string that still goes through `mapToEspeak`.
struct Pronunciation {
    enum class Kind { entry, ipa };
    Kind kind;
    std::string phonemes;
    bool hAspire = false;

    static Pronunciation entry(std::string phonemes, bool hAspire) { return {Kind::entry, std::move(phonemes), hAspire}; }
    static Pronunciation ipa(std::string phonemes) { return {Kind::ipa, std::move(phonemes), false}; }
};

using LexiconTest = std::function<bool(const std::string& word)>;
using Lookup = std::function<std::optional<Pronunciation>(const std::string& word)>;

// Both functions are called with lower-case words only.
std::string phonemize(std::string_view text, const LexiconTest& isLexiconEntry, const Lookup& lookup);

std::vector<Token> tokenize(std::string_view text);
bool isSpelledAcronym(std::string_view word);
std::string spell(std::string_view word);
bool startsWithVowel(std::string_view phonemes);
std::string applyLiaison(std::string_view word, std::string_view phonemes);

struct Piece {
    bool isWord;
    std::string text;
    bool spaceBefore;
};
// Words apart by one space, punctuation close to its neighbours unless white space preceded it.
std::string join(const std::vector<Piece>& pieces);

// The word lists (lower case, precomposed): function words without stress, words with
// secondary stress, the punctuation before which a function word is stressed, the clitics
// without stress in compounds, and the words that carry an s, t or n liaison or voice a final s.
using WordList = std::set<std::string, std::less<>>;
const WordList& unstressedWords();
const WordList& secondaryWords();
const WordList& pauseMarks();
const WordList& unstressedClitics();
const WordList& sLiaisonWords();
const WordList& tLiaisonWords();
const WordList& nasalLiaisonWords();
const WordList& voicedFinalS();

// The phoneme classes and the stress and symbol operations shared with the lexicon path.
const std::set<char32_t>& vowels();
const std::set<char32_t>& consonants();
// The scalar index of the vowel that carries stress (a final schwa passes it on), or -1.
int lastVowelIndex(std::u32string_view phonemes);
std::string addStress(std::string_view phonemes, Stress stress);
std::string stripStress(std::string_view phonemes);
// A plain phoneme string in the voice's symbol set, vowel qualities read from the word's spelling
// (empty for an elided prefix).
std::string mapToEspeak(std::string_view phonemes, std::string_view word);

}  // namespace sonavox::FrenchPhonology
