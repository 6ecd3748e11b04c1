#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Sonavox/TTS/DozidiZuz/G2P/DozidiZuzLexicon.hpp"

// The rule-based Spanish front end of the Kokoro engine: Spanish text to the phoneme string of
// the Spanish voices. Words are cut into phones, syllabified and stressed by letter-to-sound
// rules (or taken from the lexicon), then the allophones of connected speech (β ð ɣ, nasal
// assimilation) are applied over each phrase. Stateless; callable from any thread.
namespace sonavox::SpanishG2P {

// The stress class of a whole word: content words are `primary`, function words `secondary` or
// `none`.
enum class Stress { primary, secondary, none };

enum class SegmentKind { consonant, vowel, glide };

// One phone of a word: "" for a silent h between letters, which keeps vowels apart.
struct Segment {
    std::string phone;
    SegmentKind kind;
    bool accented = false;
};

// Indices into a word's segments.
struct Syllable {
    std::vector<std::size_t> onset;
    std::vector<std::size_t> nucleus;
    std::vector<std::size_t> coda;
};

struct Token {
    std::string text;
    bool isWord;
};

// One word of letters to its phonemes with stress marks, before the allophone rules. "ai", "au"
// and "ei" become the voice's diphthong symbols "I", "W" and "A".
std::string phonemizeWord(std::string_view word, Stress stress);

// The whole text: words apart by single spaces, punctuation kept with Spanish spacing. Words with
// primary stress are looked up in the lexicon (`caseSensitive`, then `lower`) before the rules.
// Digits are dropped: numbers must be written out first.
std::string phonemize(std::string_view text, const DozidiZuzLexicon& lexicon);

// The letters with a diacritic outside Spanish folded onto Spanish letters (ç c, à a); letters
// that do not fold (ß, other scripts) dropped.
std::string foldForeign(std::string_view word);
std::vector<Segment> segment(std::string_view foldedWord);
// Settles glides and vowels in place, then the syllables; nothing when there is no vowel.
std::optional<std::vector<Syllable>> syllabify(std::vector<Segment>& segments);

std::vector<Token> tokenize(std::string_view text);
bool isAcronym(std::string_view word);
std::string spell(std::string_view word);
// Each phone in its context: `previous` is the phone before the string (none at a phrase start).
std::string applyAllophones(std::string_view phones, std::optional<char32_t> previous, bool firstPhoneOnly);

// The word lists (lower case): function words without stress and with secondary stress.
const std::vector<std::string>& unstressedWords();
const std::vector<std::string>& secondaryWords();

}  // namespace sonavox::SpanishG2P
