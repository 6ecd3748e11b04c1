// The text layer: tokens, stress classes, acronyms, the lexicon, allophones and spacing.
#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "Sonavox/TTS/DozidiZuz/G2P/Spanish/SpanishG2P.hpp"
#include "platform/Foundation/CaseMapping.hpp"
#include "platform/Foundation/CharacterSet.hpp"
#include "platform/Foundation/Graphemes.hpp"
#include "platform/Foundation/Normalization.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"

namespace sonavox::SpanishG2P {
namespace {

namespace foundation = platform::foundation;
using Marks = std::set<std::string, std::less<>>;

// Names are in Spanish spelling, not phones, because `spell` sends them through `phonemizeWord`.
// The keys also decide which letters an acronym may contain; accented vowels are absent.
const std::map<std::string, std::string, std::less<>>& letterNames() {
    static const std::map<std::string, std::string, std::less<>> names{
        {"a", "a"},  {"b", "be"},  {"c", "ce"},  {"d", "de"},   {"e", "e"},   {"f", "efe"},      {"g", "ge"},
        {"h", "ache"}, {"i", "i"}, {"j", "jota"}, {"k", "ka"},  {"l", "ele"}, {"m", "eme"},      {"n", "ene"},
        {"ñ", "eñe"}, {"o", "o"},  {"p", "pe"},  {"q", "cu"},   {"r", "ere"}, {"s", "ese"},      {"t", "te"},
        {"u", "u"},  {"v", "uve"}, {"w", "uvedoble"}, {"x", "equis"}, {"y", "igriega"}, {"z", "zeta"}};
    return names;
}

// These marks end a phrase: the next word starts as after silence, and an unstressed or secondary
// word just before one gets primary stress. "¿" and "¡" are not among them.
const Marks& pauseMarks() {
    static const Marks marks{",", ".", "!", "?", ";", ":", "—", "…", "(", ")", "«", "»", "\"", "“", "”"};
    return marks;
}

// Written with no space before them; those of `attachRight` have none after them. Other marks,
// such as "—", keep a space on both sides.
const Marks& attachLeft() {
    static const Marks marks{",", ".", "!", "?", ";", ":", "…", ")", "»", "”"};
    return marks;
}

const Marks& attachRight() {
    static const Marks marks{"¿", "¡", "(", "«", "“"};
    return marks;
}

bool isNasal(char32_t phone) { return phone == U'm' || phone == U'n' || phone == U'ɲ' || phone == U'ŋ'; }

bool isVocalic(char32_t phone) {
    static const std::set<char32_t> phones{U'a', U'e', U'i', U'o', U'u', U'ɛ', U'I', U'A', U'W', U'O', U'ɪ', U'ʊ'};
    return phones.contains(phone);
}

bool isStressMark(char32_t scalar) { return scalar == U'ˈ' || scalar == U'ˌ'; }

// Gives the bare phones, so that the first and last scalar are sounds and not stress marks.
std::string stripStress(std::string_view phones) {
    auto scalars = foundation::unicodeScalars(phones);
    std::erase_if(scalars, isStressMark);
    return foundation::utf8(scalars);
}

// Judges a cluster by its first scalar, which is enough for CR LF, a single cluster of two
// scalars.
bool isWhiteSpace(std::string_view character) {
    const auto scalars = foundation::unicodeScalars(character);
    return !scalars.empty() && foundation::hasWhiteSpaceProperty(scalars.front());
}

bool contains(const std::vector<std::string>& words, std::string_view word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

std::string replacingAll(std::string text, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a replacement that contains `from` cannot
    // loop forever.
    for (auto found = text.find(from); found != std::string::npos; found = text.find(from, found + to.size())) {
        text.replace(found, from.size(), to);
    }
    return text;
}

enum class ItemKind { word, acronym, punctuation };

// One token after classification. `stress` matters only for words: punctuation carries a filler
// value, and acronyms get their stress in `spell`.
struct Item {
    ItemKind kind;
    std::string text;
    Stress stress;
};

// One stretch of output. `isWord` tells whether the following word may still change its final
// sound.
struct Piece {
    bool isWord;
    std::string text;
};

std::string join(const std::vector<Piece>& pieces) {
    std::string result;
    for (const auto& piece : pieces) {
        // Words and most marks leave a space behind them, which a left-attaching mark takes back
        // before it is added. "¿", "ola", "?" thus gives "¿ola?".
        if (!piece.isWord && attachLeft().contains(piece.text)) {
            while (!result.empty() && result.back() == ' ') result.pop_back();
            result += piece.text + " ";
        } else if (!piece.isWord && attachRight().contains(piece.text)) {
            result += piece.text;
        } else {
            result += piece.text + " ";
        }
    }
    return foundation::trimmingWhitespaceAndNewlines(result);
}

// The last word piece's final n or d as it sounds before the next word's first phone.
void assimilate(std::string& previous, char32_t first) {
    // Each rule replaces one ASCII byte at the end: "un" before p becomes "um". The replacements ŋ
    // and ð take two bytes, hence `replace`.
    if (previous.ends_with('n') && (first == U'p' || first == U'b')) {
        previous.back() = 'm';
    } else if (previous.ends_with('n') && (first == U'ɡ' || first == U'x')) {
        previous.replace(previous.size() - 1, 1, "ŋ");
    } else if (previous.ends_with('d') && (first == U'a' || first == U'e' || first == U'i' || first == U'o' || first == U'u')) {
        previous.replace(previous.size() - 1, 1, "ð");
    }
}

// A word's phones from the lexicon: the case-sensitive map first, then the lower-case one.
const std::string* lexiconEntry(const DozidiZuzLexicon& lexicon, const std::string& word) {
    // The pointer leads into the lexicon's own map and is valid only while that entry exists.
    if (const auto found = lexicon.caseSensitive.find(word); found != lexicon.caseSensitive.end()) return &found->second;
    if (const auto found = lexicon.lower.find(word); found != lexicon.lower.end()) return &found->second;
    return nullptr;
}

}  // namespace

// Compared with lower-cased tokens, accents included: "si" is listed, while "sí" is not and stays
// stressed. A word absent from this list and from `secondaryWords` gets primary stress.
const std::vector<std::string>& unstressedWords() {
    static const std::vector<std::string> words{"de", "la", "el", "en", "que", "y", "los", "a", "las", "se", "del", "con",
                                                "su", "por", "o", "al", "sus", "si", "lo", "le", "sin", "tras", "e",
                                                "quien", "u", "nos", "mis", "me", "te", "mi", "tu", "tus", "les", "os"};
    return words;
}

const std::vector<std::string>& secondaryWords() {
    static const std::vector<std::string> words{"para",   "como",   "entre",   "pero",     "cuando",   "sobre",  "desde",
                                                "hacia",  "hasta",  "quienes", "bajo",     "aunque",   "donde",  "mientras",
                                                "porque", "nuestros", "nuestra", "nuestro", "nuestras", "ante",  "cuanto"};
    return words;
}

// Letters gather into a word until any other character closes it. White space, digits and "_"
// divide words without giving a token, so numbers have to be in words before this point to be
// heard.
std::vector<Token> tokenize(std::string_view text) {
    std::vector<Token> tokens;
    std::string word;
    const auto closeWord = [&] {
        if (!word.empty()) tokens.push_back({std::exchange(word, ""), true});
    };
    foundation::forEachGraphemeCluster(text, [&](std::string_view character) {
        if (foundation::isLetter(character)) {
            word += character;
            return;
        }
        closeWord();
        if (!isWhiteSpace(character) && !foundation::isNumber(character) && character != "_") {
            tokens.push_back({std::string(character), false});
        }
    });
    // A word that ends the text has no following character to close it.
    closeWord();
    return tokens;
}

bool isAcronym(std::string_view word) {
    // The second test refuses text without case, which equals its own upper-case form.
    if (foundation::uppercased(word) != word || foundation::lowercased(word) == word) return false;
    const auto letters = foundation::graphemeClusters(foundation::lowercased(word));
    if (!std::all_of(letters.begin(), letters.end(), [](const auto& letter) { return letterNames().contains(letter); })) {
        return false;
    }
    static const std::set<std::string, std::less<>> vowelsAndY{"a", "e", "i", "o", "u", "á", "é", "í", "ó", "ú", "ü", "y"};
    // A single consonant is spelled by name, but a lone vowel or "Y" stays a word, as "Y" may be
    // the conjunction.
    if (letters.size() == 1) return !vowelsAndY.contains(letters.front());
    if (letters.size() > 5) return false;
    // Capitals with a vowel or y are read as a word: "DVD" is spelled, "ONU" is not.
    return std::none_of(letters.begin(), letters.end(), [](const auto& letter) { return vowelsAndY.contains(letter); });
}

std::string spell(std::string_view word) {
    std::vector<std::string> names;
    for (const auto& letter : foundation::graphemeClusters(foundation::lowercased(word))) {
        const auto found = letterNames().find(letter);
        if (found != letterNames().end()) names.push_back(phonemizeWord(found->second, Stress::primary));
    }
    std::string spelled;
    for (std::size_t index = 0; index < names.size(); ++index) {
        // Only the last letter name keeps its primary stress; the others drop to secondary, so the
        // acronym sounds like one word.
        spelled += index + 1 < names.size() ? replacingAll(names[index], "ˈ", "ˌ") : names[index];
    }
    return spelled;
}

// Rewrites phones by their neighbours. `previous` is the last phone of the word before, or nothing
// after a pause. With `firstPhoneOnly`, just the first phone is adapted and the rest is copied as
// given.
std::string applyAllophones(std::string_view phones, std::optional<char32_t> previous, bool firstPhoneOnly) {
    const auto scalars = foundation::unicodeScalars(phones);
    std::u32string result;
    bool firstDone = false;
    for (std::size_t index = 0; index < scalars.size(); ++index) {
        const auto phone = scalars[index];
        // Stress marks are copied without becoming `previous`, so the sounds on both sides of one
        // still count as neighbours.
        if (isStressMark(phone) || (firstPhoneOnly && firstDone)) {
            result += phone;
            continue;
        }
        firstDone = true;
        // The search stays within this word, so a final n or d finds no next phone and is left for
        // `assimilate`.
        std::optional<char32_t> next;
        for (auto after = index + 1; after < scalars.size(); ++after) {
            if (!isStressMark(scalars[after])) {
                next = scalars[after];
                break;
            }
        }
        // After a pause or a nasal, b, d and ɡ keep their hard form.
        const bool soft = previous && !isNasal(*previous);
        const bool beforeVoiced = next && (isVocalic(*next) || *next == U'ɾ' || *next == U'l' || *next == U'w' ||
                                           *next == U'j' || *next == U'r');
        std::u32string written(1, phone);
        // An empty `next` is unequal to t, so a final b softens too, while d and ɡ need a
        // following voiced phone.
        if (phone == U'b' && soft && next != U't') {
            written = U"β";
        } else if (phone == U'd' && soft && beforeVoiced) {
            written = U"ð";
        } else if (phone == U'ɡ' && soft && beforeVoiced) {
            written = U"ɣ";
        } else if (phone == U'n' && next && (*next == U'b' || *next == U'p' || *next == U'f')) {
            written = U"m";
        } else if (phone == U'n' && next && (*next == U'ɡ' || *next == U'x')) {
            written = U"ŋ";
        } else if (phone == U'p' && next == U't') {
            written = U"pː";
        }
        result += written;
        // The written form becomes the neighbour: in "nb" the n turns into m, which is still
        // nasal, so b stays hard and the result is "mb".
        previous = written.back();
    }
    return foundation::utf8(result);
}

std::string phonemize(std::string_view text, const DozidiZuzLexicon& lexicon) {
    // Composition comes first because the letter names, word lists and marks are compared as plain
    // strings. The apostrophe becomes a space and so divides words.
    auto prepared = foundation::nfc(text);
    prepared = replacingAll(std::move(prepared), "«", "“");
    prepared = replacingAll(std::move(prepared), "»", "”");
    prepared = replacingAll(std::move(prepared), "'", " ");
    const auto tokens = tokenize(prepared);

    std::vector<Item> items;
    for (std::size_t index = 0; index < tokens.size(); ++index) {
        const auto& token = tokens[index];
        if (!token.isWord) {
            items.push_back({ItemKind::punctuation, token.text, Stress::primary});
            continue;
        }
        const auto lowered = foundation::lowercased(token.text);
        auto stress = contains(unstressedWords(), lowered) ? Stress::none
                      : contains(secondaryWords(), lowered) ? Stress::secondary
                                                            : Stress::primary;
        // The end of the text counts as a full stop, so a final "de" gets primary stress like one
        // before a comma.
        const auto nextText = index + 1 < tokens.size() ? tokens[index + 1].text : std::string(".");
        if (stress != Stress::primary && pauseMarks().contains(nextText)) stress = Stress::primary;
        // The acronym test needs the token as written, since lower-casing loses the capitals.
        items.push_back({isAcronym(token.text) ? ItemKind::acronym : ItemKind::word, lowered, stress});
    }

    std::vector<Piece> pieces;
    bool phraseStart = true;
    std::optional<char32_t> previousPhone;
    for (const auto& item : items) {
        if (item.kind == ItemKind::punctuation) {
            pieces.push_back({false, item.text});
            // Other marks, such as a hyphen, leave the phrase open: the last phone still
            // influences the next word, though `assimilate` no longer applies across the mark.
            if (pauseMarks().contains(item.text)) {
                phraseStart = true;
                previousPhone.reset();
            }
            continue;
        }
        std::string phones;
        bool firstPhoneOnly = false;
        if (item.kind == ItemKind::acronym) {
            // Acronyms never consult the lexicon, and words do so only with primary stress.
            // Lexicon phones are kept as they stand except for the first, which must fit the
            // preceding word.
            phones = spell(item.text);
        } else if (const auto* entry = item.stress == Stress::primary ? lexiconEntry(lexicon, item.text) : nullptr) {
            phones = *entry;
            firstPhoneOnly = true;
        } else {
            phones = item.text == "y" ? "i" : phonemizeWord(item.text, item.stress);
        }
        phones = applyAllophones(phones, phraseStart ? std::nullopt : previousPhone, firstPhoneOnly);

        const auto bare = stripStress(phones);
        // This follows the allophones because it tests the adapted first phone. In "un" before b,
        // the nasal keeps b hard, and that b then turns the earlier n into m.
        if (!phraseStart && !pieces.empty() && pieces.back().isWord && !bare.empty()) {
            assimilate(pieces.back().text, foundation::unicodeScalars(bare).front());
        }
        pieces.push_back({true, phones});
        // A word without phones leaves the phrase state as it was, so the next word still sees the
        // last real phone.
        if (!bare.empty()) {
            phraseStart = false;
            previousPhone = foundation::unicodeScalars(bare).back();
        }
    }
    return join(pieces);
}

}  // namespace sonavox::SpanishG2P
