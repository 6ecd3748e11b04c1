/*
 * Turns French text into one phoneme string, given a lookup for single words. The text is
 * normalised and cut into tokens, and each token becomes an item: a punctuation mark, a fixed
 * phrase, a spelled-out acronym, or a word with its elided prefix and its sentence stress. Only
 * when all items exist does a second loop add the liaison consonants, since these depend on how
 * the next word begins. The items are then joined with blanks. The word lists and tables are
 * constant and hold lower-case forms, so words are lower-cased before they are looked up there.
 */
#include "Sonavox/TTS/DozidiZuz/G2P/French/FrenchPhonology.hpp"

#include <array>
#include <map>

#include "platform/Foundation/CaseMapping.hpp"
#include "platform/Foundation/CharacterSet.hpp"
#include "platform/Foundation/Graphemes.hpp"
#include "platform/Foundation/Normalization.hpp"
#include "platform/Foundation/RegularExpression.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"

namespace sonavox::FrenchPhonology {
namespace {

namespace foundation = platform::foundation;

// The phonemes are final, with their stress marks: neither mapToEspeak nor addStress is applied to
// them.
struct Phrase {
    std::vector<std::string> words;
    std::string phonemes;
};

// The words are compared with whole tokens, and the tokenizer keeps inner hyphens and apostrophes,
// so "est-ce" and "c'est-à-dire" are one word each. The first match in the list wins.
const std::vector<Phrase>& phrases() {
    static const std::vector<Phrase> list{{{"tout", "le", "monde"}, "tulmˈɔ̃d"},
                                          {{"parce", "que"}, "paʁskˌə"},
                                          {{"est-ce", "que"}, "ɛs kə"},
                                          {{"c'est-à-dire"}, "sɛtadˈiʁ"},
                                          {{"etc"}, "ɛtseteʁˈa"}};
    return list;
}

// Keyed by lower-case letter. The names do not pass through mapToEspeak and must already use the
// voice's symbols, such as the IPA "ɡ".
const std::map<std::string, std::string, std::less<>>& letterNames() {
    static const std::map<std::string, std::string, std::less<>> names{
        {"a", "a"},  {"b", "be"}, {"c", "se"}, {"d", "de"},      {"e", "ə"},   {"f", "ɛf"},  {"g", "ʒe"},
        {"h", "aʃ"}, {"i", "i"},  {"j", "ʒi"}, {"k", "ka"},      {"l", "ɛl"},  {"m", "ɛm"},  {"n", "ɛn"},
        {"o", "o"},  {"p", "pe"}, {"q", "ky"}, {"r", "ɛʁ"},      {"s", "ɛs"},  {"t", "te"},  {"u", "y"},
        {"v", "ve"}, {"w", "dubləve"}, {"x", "iks"}, {"y", "iɡʁɛk"}, {"z", "zɛd"}};
    return names;
}

// The part before the apostrophe, with its sound. The transparent comparison lets a string_view be
// looked up without a copy.
const std::map<std::string, std::string, std::less<>>& elisionPrefixes() {
    static const std::map<std::string, std::string, std::less<>> prefixes{
        {"jusqu", "ʒysk"}, {"lorsqu", "lɔʁsk"}, {"puisqu", "pɥisk"}, {"quoiqu", "kwak"}, {"qu", "k"},
        {"l", "l"},        {"d", "d"},          {"j", "ʒ"},          {"m", "m"},         {"n", "n"},
        {"s", "s"},        {"t", "t"},          {"c", "s"}};
    return prefixes;
}

// Forms heard after a hyphen, where the vowel is lost: the "ce" of a compound is just "s". The
// first piece of a compound does not use them.
const std::map<std::string, std::string, std::less<>>& reducedClitics() {
    static const std::map<std::string, std::string, std::less<>> clitics{{"je", "ʒ"}, {"ce", "s"}};
    return clitics;
}

// For a punctuation mark `phonemes` holds the mark itself. `word` is the spelling that
// applyLiaison judges, without an elided prefix.
struct Item {
    bool isWord = false;
    std::string phonemes;
    std::string word;
    bool hAspire = false;
    bool spaceBefore = false;
};

bool isWhiteSpace(std::string_view character) {
    const auto scalars = foundation::unicodeScalars(character);
    return !scalars.empty() && foundation::hasWhiteSpaceProperty(scalars.front());
}

// The search goes on behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty, or the loop would not end.
std::string replacingAll(std::string text, std::string_view from, std::string_view to) {
    for (auto found = text.find(from); found != std::string::npos; found = text.find(from, found + to.size())) {
        text.replace(found, from.size(), to);
    }
    return text;
}

// Empty pieces are left out, so "a--b" gives "a" and "b". At the last piece `end` is the text's
// size, and the step past it ends the loop.
std::vector<std::string> split(std::string_view text, std::string_view separators) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = std::min(text.find_first_of(separators, start), text.size());
        if (end > start) pieces.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

// The last scalar that is not a stress mark.
std::optional<char32_t> finalPhoneme(std::u32string_view scalars) {
    // A nasal vowel yields its combining tilde, which applyLiaison uses to recognise it.
    for (auto scalar = scalars.rbegin(); scalar != scalars.rend(); ++scalar) {
        if (*scalar != U'ˈ' && *scalar != U'ˌ') return *scalar;
    }
    return std::nullopt;
}

struct WordPhonemes {
    std::string phonemes;
    bool hAspire = false;
};

// Asks for the whole word first and only then for its pieces between hyphens and apostrophes. A
// piece holds neither sign, so the recursion is one level deep. An unknown word without them gives
// empty phonemes, which join drops.
WordPhonemes wordPhonemes(const std::string& word, Stress stress, const Lookup& lookup) {
    if (const auto pronunciation = lookup(word)) {
        if (pronunciation->kind == Pronunciation::Kind::ipa) {
            return {addStress(mapToEspeak(pronunciation->phonemes, word), stress),
                    pronunciation->phonemes.starts_with("ʼ")};
        }
        // A primary mark that comes with the entry is better placed than the rule could do it, so
        // it is kept. In any other case the entry's marks go and the wanted stress is set by rule.
        if (stress == Stress::primary && pronunciation->phonemes.find("ˈ") != std::string::npos) {
            return {pronunciation->phonemes, pronunciation->hAspire};
        }
        return {addStress(stripStress(pronunciation->phonemes), stress), pronunciation->hAspire};
    }
    if (word.find_first_of("-'") != std::string::npos) {
        std::string joined;
        // The pieces stay unstressed so that the joined word gets a single mark.
        for (const auto& piece : split(word, "-'")) joined += wordPhonemes(piece, Stress::none, lookup).phonemes;
        return {addStress(joined, stress), false};
    }
    return {};
}

// Speaks a hyphenated word piece by piece, each with its own stress, and links the pieces by
// liaison. Every piece adds exactly one part, so pieces[index] is the spelling of parts[index].
WordPhonemes compoundPhonemes(const std::string& rest, const Lookup& lookup) {
    const auto pieces = split(rest, "-");
    std::vector<WordPhonemes> parts;
    for (std::size_t index = 0; index < pieces.size(); ++index) {
        const auto& piece = pieces[index];
        if (index == 0) {
            parts.push_back(wordPhonemes(piece, unstressedWords().contains(piece) ? Stress::none : Stress::primary, lookup));
        } else if (piece == "t") {
            parts.push_back({"t", false});
        } else if (const auto reduced = reducedClitics().find(piece); reduced != reducedClitics().end()) {
            parts.push_back({reduced->second, false});
        } else if (unstressedClitics().contains(piece)) {
            parts.push_back(wordPhonemes(piece, Stress::none, lookup));
        } else if (piece == "moi" || piece == "toi") {
            parts.push_back(wordPhonemes(piece, Stress::secondary, lookup));
        } else {
            parts.push_back(wordPhonemes(piece, Stress::primary, lookup));
        }
    }
    WordPhonemes compound{"", parts.empty() ? false : parts.front().hAspire};
    for (std::size_t index = 0; index < parts.size(); ++index) {
        auto phonemes = parts[index].phonemes;
        // The same liaison test as between words. In "a-t-il" the part "t" stands before "il", but
        // applyLiaison sees that it already ends in "t" and adds no second one.
        if (index + 1 < parts.size() && !parts[index + 1].hAspire && startsWithVowel(parts[index + 1].phonemes)) {
            phonemes = applyLiaison(pieces[index], phonemes);
        }
        compound.phonemes += phonemes;
    }
    return compound;
}

// Compares the lower-cased tokens from `at` on with each phrase. A phrase that would run past the
// last token is skipped, and a punctuation mark between the words prevents the match.
std::optional<Phrase> matchPhrase(const std::vector<Token>& tokens, std::size_t at) {
    for (const auto& phrase : phrases()) {
        if (at + phrase.words.size() > tokens.size()) continue;
        bool matches = true;
        for (std::size_t offset = 0; offset < phrase.words.size() && matches; ++offset) {
            const auto& token = tokens[at + offset];
            matches = token.isWord && foundation::lowercased(token.text) == phrase.words[offset];
        }
        if (matches) return phrase;
    }
    return std::nullopt;
}

std::string stripTrailingApostrophes(std::string word) {
    while (word.ends_with('\'')) word.pop_back();
    return word;
}

}  // namespace

// Words without stress inside a sentence; before a pause mark or at the end of the text phonemize
// still gives them the primary stress. Also used for the first piece of a compound.
const WordList& unstressedWords() {
    static const WordList words{
        "de",     "les",    "la",     "et",     "le",     "des",    "à",      "un",     "est",    "du",
        "en",     "une",    "que",    "qui",    "a",      "il",     "pour",   "dans",   "plus",   "sur",
        "au",     "ce",     "ou",     "se",     "qu",     "leur",   "aux",    "par",    "comme",  "mais",
        "autres", "vous",   "ne",     "tout",   "y",      "ils",    "on",     "leurs",  "peu",    "tous",
        "son",    "elle",   "cette",  "car",    "ces",    "sa",     "autre",  "elles",  "toute",  "ses",
        "chaque", "sans",   "sous",   "nous",   "entre",  "très",   "nos",    "dont",   "où",     "vos",
        "tel",    "quand",  "lors",   "vers",   "eu",     "toutes", "tels",   "près",   "non",    "celles",
        "furent", "me",     "ceux",   "notre",  "quel",   "cet",    "telle",  "quelle", "je",     "ni",
        "mes",    "chez",   "ça",     "quant",  "dès",    "votre",  "faut",   "sommes", "l",      "d",
        "j",      "m",      "n",      "s",      "t",      "c",      "jusqu",  "lorsqu", "puisqu", "te",
        "tu",     "mon",    "ma",     "ton",    "ta",     "pas",    "contre"};
    return words;
}

// Words with the secondary stress, raised to the primary one before a pause like the unstressed
// words.
const WordList& secondaryWords() {
    static const WordList words{"avec",   "aussi",  "plusieurs", "cela",     "ainsi",   "beaucoup", "après",
                             "plupart", "quelques", "encore", "soit",     "assez",   "parmi",    "toujours",
                             "afin",   "presque", "alors",    "avant",    "mieux",   "durant",   "tandis",
                             "rien",   "depuis", "comment",   "quelque",  "néanmoins", "jamais", "loin",
                             "autour", "toutefois", "lorsque", "puisque", "lui"};
    return words;
}

// A word directly before one of these marks ends its group and gets the full stress.
const WordList& pauseMarks() {
    static const WordList marks{",", ".", "!", "?", ";", ":", "—", "…", "(", ")", "«", "»", "“", "”", "\""};
    return marks;
}

// Consulted only for the pieces after the first hyphen, such as the "il" of "a-t-il".
const WordList& unstressedClitics() {
    static const WordList words{"il", "ils", "on", "vous", "nous", "tu", "le", "la", "les", "en", "y", "lui", "leur"};
    return words;
}

// The list makes a difference for words in "is" and "us", which otherwise get no liaison: "vous"
// and "depuis" take a "z" because they are listed. Words such as "les" take it without being
// listed.
const WordList& sLiaisonWords() {
    static const WordList words{"plus", "nous",   "vous", "sous",  "dans", "pas",    "mais",
                             "très", "jamais", "trois", "moins", "puis", "depuis", "alors",
                             "toujours", "après", "dès", "chez", "assez"};
    return words;
}

// Most words in "t" or "d" get no liaison unless they are listed or have one of the verb endings
// in applyLiaison: "est" links, "et" does not.
const WordList& tLiaisonWords() {
    static const WordList words{"tout",   "sont", "ont",    "fait",    "peut",   "doit",  "vont",  "font",
                             "dont",   "quand", "grand", "petit",   "avant",  "pendant", "devant", "était",
                             "est",    "soit", "furent", "sept",    "huit",   "vingt", "fort",  "trop"};
    return words;
}

// Words in "n" that link, provided that their phonemes end in a nasal vowel.
const WordList& nasalLiaisonWords() {
    static const WordList words{"en", "on", "un", "bien", "son", "mon", "ton", "aucun", "rien", "bon", "certain", "plein", "lun"};
    return words;
}

// Here the final "s" itself turns into "z" and nothing is added.
const WordList& voicedFinalS() {
    static const WordList words{"six", "dix"};
    return words;
}

// Letters form words, digits and "_" vanish, and any other character that is not white space
// becomes a token of its own. `pendingSpace` carries white space over to the next token.
std::vector<Token> tokenize(std::string_view text) {
    const auto characters = foundation::graphemeClusters(text);
    const auto count = characters.size();
    const auto isLetterAt = [&](std::size_t index) { return index < count && foundation::isLetter(characters[index]); };
    std::vector<Token> tokens;
    bool pendingSpace = false;
    for (std::size_t index = 0; index < count;) {
        const auto& character = characters[index];
        if (isWhiteSpace(character)) {
            pendingSpace = true;
            ++index;
        } else if (foundation::isLetter(character)) {
            auto end = index;
            while (isLetterAt(end)) ++end;
            // A hyphen or apostrophe joins only when a letter follows it, so "l'ami" is one word,
            // while in "mot-" the hyphen becomes a separate token.
            while (end + 1 < count && (characters[end] == "'" || characters[end] == "-") && isLetterAt(end + 1)) {
                ++end;
                while (isLetterAt(end)) ++end;
            }
            // One final apostrophe stays with the word, so that phonemize can tell an elided "l'"
            // before a quotation mark from the letter "l".
            if (end < count && characters[end] == "'") ++end;
            std::string word;
            for (auto position = index; position < end; ++position) word += characters[position];
            tokens.push_back({std::move(word), true, pendingSpace});
            pendingSpace = false;
            index = end;
        } else if (foundation::isNumber(character) || character == "_") {
            // No token is made, but white space seen before is still kept for the next one.
            ++index;
        } else {
            tokens.push_back({character, false, pendingSpace});
            pendingSpace = false;
            ++index;
        }
    }
    return tokens;
}

// Capitals only, with at least one letter that has a case. "SNCF" is spelled out, while "ONU" has
// vowels and is read as a word. The single letters "A" and "Y" are French words and are read as
// such.
bool isSpelledAcronym(std::string_view word) {
    if (foundation::uppercased(word) != word || foundation::lowercased(word) == word) return false;
    const auto characters = foundation::graphemeClusters(word);
    if (characters.size() == 1) {
        return letterNames().contains(foundation::lowercased(word)) && word != "A" && word != "Y";
    }
    if (characters.size() > 5) return false;
    static const auto vowelLetters = foundation::graphemeClusters("AEIOUYÀÂÉÈÊËÎÏÔÛÙÜ");
    for (const auto& character : characters) {
        if (std::find(vowelLetters.begin(), vowelLetters.end(), character) != vowelLetters.end()) return false;
    }
    return true;
}

// Expects lower-case letters and skips characters without a name. Each letter before the last gets
// the secondary stress and the last the primary one: "sncf" becomes "ˌɛsˌɛnsˌeˈɛf".
std::string spell(std::string_view word) {
    std::vector<std::string> names;
    for (const auto& character : foundation::graphemeClusters(word)) {
        const auto found = letterNames().find(character);
        if (found != letterNames().end()) names.push_back(found->second);
    }
    std::string spelled;
    for (std::size_t index = 0; index < names.size(); ++index) {
        if (index + 1 == names.size()) {
            spelled += addStress(names[index], Stress::primary);
            break;
        }
        auto scalars = foundation::unicodeScalars(names[index]);
        const auto vowel = lastVowelIndex(scalars);
        if (vowel >= 0) scalars.insert(scalars.begin() + vowel, U'ˌ');
        spelled += foundation::utf8(scalars);
    }
    return spelled;
}

// Stress marks are passed over and the glides "j" and "w" count as vowels. An empty string, as an
// unknown word gives, is no vowel, so nothing links to it.
bool startsWithVowel(std::string_view phonemes) {
    for (const auto scalar : foundation::unicodeScalars(phonemes)) {
        if (scalar == U'ˈ' || scalar == U'ˌ') continue;
        return scalar == U'j' || scalar == U'w' || vowels().contains(scalar);
    }
    return false;
}

// Adds or changes the final consonant of a word whose successor starts with a vowel; the caller
// checks that. The last letter of the spelling picks the rule, and the last phoneme tells whether
// the consonant is already heard. Whatever fits no rule comes back unchanged.
std::string applyLiaison(std::string_view word, std::string_view phonemes) {
    std::string bare(word);
    std::erase(bare, '\'');
    const auto letters = foundation::graphemeClusters(bare);
    auto scalars = foundation::unicodeScalars(phonemes);
    const auto final = finalPhoneme(scalars);
    if (letters.empty() || !final) return std::string(phonemes);
    const auto& letter = letters.back();
    const auto append = [&](std::string_view consonant) { return std::string(phonemes) + std::string(consonant); };
    // Valid only where the last scalar is the final phoneme itself, which the callers have tested:
    // "sˈis" becomes "sˈiz".
    const auto replaceLast = [&](char32_t consonant) {
        scalars.back() = consonant;
        return foundation::utf8(scalars);
    };
    const auto endsWithAny = [&](std::initializer_list<std::string_view> endings) {
        return std::any_of(endings.begin(), endings.end(), [&](std::string_view ending) { return bare.ends_with(ending); });
    };

    if (letter == "s" || letter == "x" || letter == "z") {
        if (*final == U's' || *final == U'z') {
            if (voicedFinalS().contains(bare)) return replaceLast(U'z');
            if (bare.ends_with("es")) return append("z");
            return std::string(phonemes);
        }
        // The list must be asked before the endings below, or "nous" and "trois" would be turned
        // away by "us" and "is".
        if (sLiaisonWords().contains(bare)) return append("z");
        if (endsWithAny({"is", "us", "és"})) return std::string(phonemes);
        return append("z");
    }
    if (letter == "n") {
        // "ɔ̃" for "on" becomes "ɔ̃n". Without the tilde at the end the "n" is not added.
        if (nasalLiaisonWords().contains(bare) && *final == U'\u0303') return append("n");
        return std::string(phonemes);
    }
    if (letter == "t" || letter == "d") {
        // A consonant at the end shows that "ent" is the silent verb ending: "paʁl" for "parlent"
        // gets a "t". "moment" ends in a nasal vowel and does not.
        if (bare.ends_with("ent") && consonants().contains(*final)) return append("t");
        if (*final == U'd' || *final == U't') return std::string(phonemes);
        // A final "d" links as "t" too: "quand" is listed and gets a "t".
        if (tLiaisonWords().contains(bare) || endsWithAny({"ait", "aient", "eut", "ont"})) return append("t");
        return std::string(phonemes);
    }
    if (letter == "f") {
        // "nœf" becomes "nœv" before a vowel.
        if (bare == "neuf" && *final == U'f') return replaceLast(U'v');
        return std::string(phonemes);
    }
    if (letter == "p") {
        if ((bare == "trop" || bare == "beaucoup") && *final != U'p') return append("p");
        return std::string(phonemes);
    }
    return std::string(phonemes);
}

// Puts a blank where the text had one and between any two neighbouring words, even if only dropped
// digits stood between them. Punctuation without a blank before it stays attached.
std::string join(const std::vector<Piece>& pieces) {
    std::string result;
    bool pendingSpace = false;
    bool previousWasWord = false;
    for (const auto& piece : pieces) {
        if (piece.text.empty()) {
            // A word without phonemes disappears, but its blank passes to the next piece: "a", an
            // empty word after a blank, and "," give "a ,".
            pendingSpace = pendingSpace || piece.spaceBefore;
            continue;
        }
        if (!result.empty() && (piece.spaceBefore || pendingSpace || (piece.isWord && previousWasWord))) result += ' ';
        result += piece.text;
        previousWasWord = piece.isWord;
        pendingSpace = false;
    }
    return result;
}

// `isLexiconEntry` decides only whether a word with an apostrophe stays whole; the sounds come
// from `lookup`, which may be asked for a whole word and then for its pieces.
std::string phonemize(std::string_view text, const LexiconTest& isLexiconEntry, const Lookup& lookup) {
    // Composed characters and the straight apostrophe are what the tables and the tokenizer
    // compare with, so this comes before tokenizing.
    auto prepared = foundation::nfc(text);
    prepared = replacingAll(std::move(prepared), "’", "'");
    prepared = replacingAll(std::move(prepared), "«", "“");
    prepared = replacingAll(std::move(prepared), "»", "”");
    const auto tokens = tokenize(prepared);

    std::vector<Item> items;
    for (std::size_t index = 0; index < tokens.size(); ++index) {
        const auto& token = tokens[index];
        if (!token.isWord) {
            items.push_back({false, token.text, "", false, token.spaceBefore});
            continue;
        }
        if (const auto phrase = matchPhrase(tokens, index)) {
            const auto last = index + phrase->words.size() - 1;
            // The last word of the phrase stands for its spelling in the liaison, and the first
            // one supplies the blank.
            items.push_back({true, phrase->phonemes, foundation::lowercased(tokens[last].text), false, token.spaceBefore});
            // The loop's own increment then moves on to the token behind the phrase.
            index = last;
            continue;
        }
        const auto lowered = foundation::lowercased(token.text);
        const bool endsWithApostrophe = lowered.ends_with('\'');
        const auto stripped = stripTrailingApostrophes(lowered);
        // Needs the token as written, since the lower-cased form no longer shows the capitals.
        if (isSpelledAcronym(token.text)) {
            items.push_back({true, spell(stripped), stripped, false, token.spaceBefore});
            continue;
        }

        std::string prefix;
        std::string rest = stripped;
        const auto apostrophe = stripped.find('\'');
        // An elided form on its own, such as "l'" before a quotation mark: only the prefix is
        // spoken and nothing is looked up.
        if (endsWithApostrophe && elisionPrefixes().contains(stripped)) {
            prefix = elisionPrefixes().find(stripped)->second;
            rest.clear();
        } else if (apostrophe != std::string::npos && !isLexiconEntry(stripped)) {
            const auto found = elisionPrefixes().find(std::string_view(stripped).substr(0, apostrophe));
            if (found != elisionPrefixes().end()) {
                prefix = found->second;
                rest = stripped.substr(apostrophe + 1);
            }
        }

        // The key serves the stress lists and the liaison, not the lookup. If "l'un" is an entry,
        // `rest` stays whole while the key is "un".
        auto key = rest;
        if (const auto restApostrophe = rest.find('\''); restApostrophe != std::string::npos &&
                                                         elisionPrefixes().contains(std::string_view(rest).substr(0, restApostrophe))) {
            key = rest.substr(restApostrophe + 1);
        }
        auto stress = unstressedWords().contains(key) ? Stress::none
                      : secondaryWords().contains(key) ? Stress::secondary
                                                       : Stress::primary;
        // The end of the text counts as a full stop, so a weak last word is stressed as well.
        const auto nextText = index + 1 < tokens.size() ? tokens[index + 1].text : std::string(".");
        if (stress != Stress::primary && pauseMarks().contains(nextText)) stress = Stress::primary;

        WordPhonemes phonemes;
        // In a compound each piece gets its own stress, and the compound is not looked up as a
        // whole.
        if (rest.find('-') != std::string::npos && stress == Stress::primary) {
            phonemes = compoundPhonemes(rest, lookup);
        } else if (!rest.empty()) {
            phonemes = wordPhonemes(rest, stress, lookup);
        }
        // The prefix is put in front after the stress is set, so the mark stays on the word
        // itself. The item now starts with the prefix's consonant, so the word before it does not
        // link.
        if (!prefix.empty()) phonemes.phonemes = mapToEspeak(prefix, "") + phonemes.phonemes;
        items.push_back({true, std::move(phonemes.phonemes), key, phonemes.hAspire, token.spaceBefore});
    }

    // Looks only at direct neighbours, so a punctuation mark between two words prevents the
    // liaison. "ces" is "se" and becomes "sez" before a word that starts with a vowel, unless that
    // word has an aspirated h. Changing the end of one item does not affect how the next one
    // begins.
    for (std::size_t index = 0; index + 1 < items.size(); ++index) {
        auto& item = items[index];
        const auto& next = items[index + 1];
        if (item.isWord && next.isWord && !next.hAspire && startsWithVowel(next.phonemes)) {
            item.phonemes = applyLiaison(item.word, item.phonemes);
        }
    }
    std::vector<Piece> pieces;
    pieces.reserve(items.size());
    // The phonemes are moved out, so the items must not be read after this.
    for (auto& item : items) pieces.push_back({item.isWord, std::move(item.phonemes), item.spaceBefore});
    return join(pieces);
}

}  // namespace sonavox::FrenchPhonology
