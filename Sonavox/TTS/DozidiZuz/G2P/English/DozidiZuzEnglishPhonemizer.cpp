/*
 * Turns English text into a phoneme string, word by word. The text is trimmed, its apostrophes
 * unified and split into tokens; words go to `resolveWord`, and permitted punctuation is glued to
 * what precedes it. A word is tried against the custom lexicon, letter-name spelling and the
 * bundled maps, then as a hyphenated compound, then with its possessive endings taken off, and
 * last through the caller's fallback. The constructor fills the tables and records how many
 * endings the deepest key has, a bound the possessive search relies on, and the lookups afterwards
 * leave them unchanged.
 */
#include "Sonavox/TTS/DozidiZuz/G2P/English/DozidiZuzEnglishPhonemizer.hpp"

#include <algorithm>
#include <array>

#include "Sonavox/TTS/DozidiZuz/DozidiZuzError.hpp"
#include "Sonavox/TTS/Shared/EnglishInitialisms.hpp"
#include "platform/Foundation/CaseMapping.hpp"
#include "platform/Foundation/CharacterSet.hpp"
#include "platform/Foundation/Graphemes.hpp"
#include "platform/Foundation/Normalization.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"

namespace sonavox {
namespace {

namespace foundation = platform::foundation;

constexpr std::array<std::string_view, 3> smartApostrophes{"\u2019", "\u2018", "\u02bc"};
// Held in lower case with the plain apostrophe, because the text is compared after both changes.
constexpr std::array<std::string_view, 6> knownLeadingApostropheWords{"'cause", "'em", "'til", "'tis", "'twas", "'twere"};
constexpr std::array<std::string_view, 5> voicelessNonSibilants{"p", "t", "k", "f", "\u03b8"};
// The last two are single-character affricates, so comparing one final character is enough.
constexpr std::array<std::string_view, 6> sibilants{"s", "z", "\u0283", "\u0292", "\u02a7", "\u02a4"};

// The first scalar decides for the whole cluster.
bool isWhiteSpace(std::string_view character) {
    const auto scalars = foundation::unicodeScalars(character);
    return !scalars.empty() && foundation::hasWhiteSpaceProperty(scalars.front());
}

bool isLetterOrNumber(std::string_view character) {
    return foundation::isLetter(character) || foundation::isNumber(character);
}

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) text += separator;
        text += parts[i];
    }
    return text;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Follows the English rule for the sound of "'s": "s" after a voiceless consonant, a vowel and "z"
// after a sibilant, otherwise "z". So "kæt" takes "s" and "bʌs" takes "ᵻz". An empty string takes
// "z".
std::string possessiveSuffix(const std::string& phonemes) {
    const auto characters = foundation::graphemeClusters(phonemes);
    const auto last = characters.empty() ? std::string() : characters.back();
    if (contains(voicelessNonSibilants, last)) return "s";
    if (contains(sibilants, last)) return "\u1d7bz";
    return "z";
}

// The pronunciation with `count` possessive suffixes, each chosen by the character before it.
std::string withPossessiveSuffixes(std::string phonemes, std::size_t count) {
    if (count == 0) return phonemes;
    const auto characters = foundation::graphemeClusters(phonemes);
    auto last = characters.empty() ? std::string() : characters.back();
    for (std::size_t i = 0; i < count; ++i) {
        const auto suffix = possessiveSuffix(last);
        phonemes += suffix;
        // Only the last character is carried on, so a further ending does not rescan the string.
        // For "kæt" with two endings, "t" gives "s", then that "s" gives "ᵻz", making "kætsᵻz".
        last = foundation::graphemeClusters(last + suffix).back();
    }
    return phonemes;
}

// How many "'s" endings, in either case, a text ends with.
std::size_t trailingPossessives(std::string_view text) {
    std::size_t count = 0;
    // Compares bytes, which is sound in UTF-8 because the apostrophe and both letters are ASCII.
    // "cat's's" counts 2.
    while (text.size() >= 2 && text[text.size() - 2] == '\'' && (text.back() == 's' || text.back() == 'S')) {
        text.remove_suffix(2);
        ++count;
    }
    return count;
}

// The word without its last two characters (the "'s"), when that leaves a base that does not end
// with an apostrophe.
std::optional<std::string> possessiveBase(const std::string& word) {
    auto characters = foundation::graphemeClusters(word);
    if (characters.size() < 2) return std::nullopt;
    characters.resize(characters.size() - 2);
    // Refuses a bare "'s" and a base such as "cat'", which would leave a stray apostrophe.
    if (characters.empty() || characters.back() == "'") return std::nullopt;
    return joined(characters, "");
}

// The byte lengths of the word and of the bases left by taking its "'s" endings off one after
// another, longest first: a base keeps at least one character and does not end with an apostrophe.
std::vector<std::size_t> possessiveChain(const std::string& word) {
    // For "cat's's" the lengths are 7, 5 and 3. The two characters removed are one byte each, so a
    // character count and a byte length can both step by 2.
    const auto characters = foundation::graphemeClusters(word);
    std::vector<std::size_t> lengths{word.size()};
    for (auto count = characters.size();
         count > 2 && characters[count - 2] == "'" && (characters[count - 1] == "s" || characters[count - 1] == "S") &&
         characters[count - 3] != "'";
         count -= 2) {
        lengths.push_back(lengths.back() - 2);
    }
    return lengths;
}

// Whether the apostrophe at `index` leads a known word such as "'tis".
bool startsKnownLeadingApostropheWord(const std::vector<std::string>& characters, std::size_t index) {
    if (index + 1 >= characters.size() || !foundation::isLetter(characters[index + 1])) return false;
    std::string run;
    // The run stops at the first non-letter and must match as a whole: "'Twas" is known, while
    // "'tisx" is not.
    for (auto i = index + 1; i < characters.size() && foundation::isLetter(characters[i]); ++i) run += characters[i];
    return contains(knownLeadingApostropheWords, "'" + foundation::lowercased(run));
}

}  // namespace

// A word and the stems its "'s" endings leave, resolved from the longest stem down: the first stem
// that a step pronounces gets one possessive suffix per ending taken off. A lexicon key with fewer
// endings than a stem cannot match it, so only the shortest stems are looked up; a compound's parts
// before its last hyphen are the same in every stem and are resolved once, and the stems of its last
// part are looked up once each. The work stays linear in the word's length, however many endings.
class DozidiZuzEnglishPhonemizer::PossessiveChain {
public:
    // Keeps references to the word and the fallback, so both must outlive the object;
    // `resolveWord` uses it as a temporary within one expression.
    PossessiveChain(const DozidiZuzEnglishPhonemizer& phonemizer, const std::string& word, const Fallback& fallback)
        : phonemizer_(phonemizer), word_(word), fallback_(fallback), lengths_(possessiveChain(word)),
          hyphen_(word.rfind('-')) {}

    // The steps before the fallback; an empty pronunciation of a shorter stem ends the chain.
    std::optional<std::string> resolve(bool allowFallback) {
        // The level is the number of endings taken off, with 0 for the word as written.
        for (std::size_t level = 0; level < lengths_.size(); ++level) {
            auto found = lexiconSteps(level);
            if (!found && hyphen_ != std::string::npos) {
                // The full word may send its parts to the fallback; shorter stems may not, so a
                // guess is not made for a mere stem.
                found = level == 0 ? phonemizer_.resolveHyphenatedCompound(word_, allowFallback, fallback_) : compound(level);
            }
            if (!found) continue;
            // The full word's pronunciation is returned as found, even when empty, since no suffix
            // has to be added.
            if (level == 0) return found;
            if (found->empty()) return std::nullopt;
            return withPossessiveSuffixes(std::move(*found), level);
        }
        return std::nullopt;
    }

private:
    // Endings the stem still has: with lengths 7, 5 and 3, levels 0, 1 and 2 keep 2, 1 and 0.
    std::size_t endings(std::size_t level) const { return lengths_.size() - 1 - level; }

    // The custom lexicon, letter names, the lexicon, initialisms and the whole compound's possessive.
    std::optional<std::string> lexiconSteps(std::size_t level) const {
        // One more than the deepest key is allowed because the compound step below takes an ending
        // off by itself. With a deepest key of 1 and a word of 4 endings, levels 0 and 1 are
        // skipped, level 2 tries the compound step alone, and level 3 is the first to query the
        // lexicon.
        if (endings(level) > phonemizer_.deepestPossessiveKey_ + 1) return std::nullopt;
        const auto stem = word_.substr(0, lengths_[level]);
        if (endings(level) <= phonemizer_.deepestPossessiveKey_) {
            if (auto entry = phonemizer_.lexiconEntry(stem)) return entry;
        }
        return phonemizer_.resolveWholeCompoundPossessive(stem, foundation::lowercased(stem));
    }

    // The hyphenated compound of a shorter stem, without the fallback.
    std::optional<std::string> compound(std::size_t level) {
        if (!leadingParts_) {
            std::vector<std::string> parts;
            std::size_t start = 0;
            while (start <= hyphen_) {
                // Stops at the last hyphen, so "well-to-do's" yields "well" and "to" here and
                // leaves "do's" to `lastPart`. Doubled or leading hyphens give empty parts, which
                // are dropped.
                const auto end = std::min(word_.find('-', start), hyphen_);
                if (end > start) parts.push_back(word_.substr(start, end - start));
                start = end + 1;
            }
            leadingParts_ = std::move(parts);
        }
        // A stem can end at the hyphen itself: "a-b-'s" becomes "a-b-", which has no last part but
        // still counts as two parts.
        const bool hasLastPart = lengths_[level] > hyphen_ + 1;
        if (leadingParts_->size() + (hasLastPart ? 1 : 0) < 2) return std::nullopt;
        if (!leadingPronunciations_) {
            std::vector<std::string> pronounced;
            for (const auto& part : *leadingParts_) {
                auto resolved = phonemizer_.resolveWord(part, false, fallback_);
                // Stopping early leaves this list shorter than the parts list. That difference
                // marks the failure, and since the list is kept, later levels do not try the parts
                // again.
                if (!resolved || resolved->empty()) break;
                pronounced.push_back(std::move(*resolved));
            }
            leadingPronunciations_ = std::move(pronounced);
        }
        if (leadingPronunciations_->size() < leadingParts_->size()) return std::nullopt;
        std::optional<std::string> last;
        // With no last part the leading ones suffice; a last part without a pronunciation fails
        // the whole compound.
        if (hasLastPart && !(last = lastPart(level))) return std::nullopt;
        auto pronounced = *leadingPronunciations_;
        if (last) pronounced.push_back(std::move(*last));
        return joined(pronounced, " ");
    }

    // The compound's last part at a level, as `resolveWord` without the fallback pronounces it: the
    // part is free of hyphens, so only its lexicon entries and those of its own shorter stems count.
    std::optional<std::string> lastPart(std::size_t level) {
        const auto deepest = lengths_.size() - 1;
        const auto lookedUp = std::min(phonemizer_.deepestPossessiveKey_, deepest);
        // Begins at the first stem with few enough endings to match a key, and stops when nothing
        // would remain after the hyphen.
        for (auto stem = std::max(level, deepest - lookedUp); stem <= deepest && lengths_[stem] > hyphen_ + 1; ++stem) {
            auto found = lastPartEntries_.find(stem);
            if (found == lastPartEntries_.end()) {
                const auto part = word_.substr(hyphen_ + 1, lengths_[stem] - hyphen_ - 1);
                // Misses are stored too, so another level does not repeat the lookup.
                found = lastPartEntries_.emplace(stem, phonemizer_.lexiconEntry(part)).first;
            }
            const auto& entry = found->second;
            if (!entry) continue;
            if (entry->empty()) return std::nullopt;
            // Adds the endings between this level and the stem found; `resolve` adds those above
            // the level. For "x-cat's's" at level 1, "cat" is found at level 2 and gets one suffix
            // here, and `resolve` adds the second.
            return withPossessiveSuffixes(*entry, stem - level);
        }
        return std::nullopt;
    }

    const DozidiZuzEnglishPhonemizer& phonemizer_;
    const std::string& word_;
    const Fallback& fallback_;
    const std::vector<std::size_t> lengths_;
    // Holds npos for a word without a hyphen; `resolve` checks that before it calls `compound`.
    const std::size_t hyphen_;
    std::optional<std::vector<std::string>> leadingParts_;
    // The pronunciations of the leading parts up to the first that has none.
    std::optional<std::vector<std::string>> leadingPronunciations_;
    // The last part's lexicon entries by level, of the levels looked up so far.
    std::unordered_map<std::size_t, std::optional<std::string>> lastPartEntries_;
};

DozidiZuzEnglishPhonemizer::DozidiZuzEnglishPhonemizer(WordMap wordToPhonemes, WordMap caseSensitiveWordToPhonemes,
                                                       std::unordered_map<std::string, std::string> customLexicon,
                                                       std::unordered_set<std::string> allowedPunctuation)
    : wordToPhonemes_(std::move(wordToPhonemes)),
      caseSensitiveWordToPhonemes_(std::move(caseSensitiveWordToPhonemes)),
      allowedPunctuation_(std::move(allowedPunctuation)) {
    // Custom keys are brought to NFC here. The two bundled maps are taken as they come, so their
    // keys must already be in NFC, the form in which they are searched.
    for (auto& [word, phonemes] : customLexicon) customLexicon_[foundation::nfc(word)] = std::move(phonemes);
    // Must cover each source that `lexiconEntry` consults. A key with more endings than this bound
    // would be skipped by the possessive search and not be found.
    const auto deepen = [this](std::string_view key) {
        deepestPossessiveKey_ = std::max(deepestPossessiveKey_, trailingPossessives(key));
    };
    for (const auto* map : {&wordToPhonemes_, &caseSensitiveWordToPhonemes_}) {
        for (const auto& entry : *map) deepen(entry.first);
    }
    for (const auto& entry : customLexicon_) deepen(entry.first);
    for (const auto& word : EnglishInitialisms::letterNameOverrides()) deepen(word);
}

// One pass, so that a text of many apostrophes costs no more than its length.
std::string DozidiZuzEnglishPhonemizer::normalizeApostrophes(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    while (!text.empty()) {
        const auto apostrophe = std::find_if(smartApostrophes.begin(), smartApostrophes.end(),
                                             [&](std::string_view form) { return text.starts_with(form); });
        if (apostrophe == smartApostrophes.end()) {
            // Copying single bytes is enough: a UTF-8 character cannot begin inside another, so a
            // match does not start in the middle of one.
            result += text.front();
            text.remove_prefix(1);
        } else {
            result += '\'';
            text.remove_prefix(apostrophe->size());
        }
    }
    return result;
}

// Works on whole characters, so combining marks stay with their letter. "'Tis the dogs' toy."
// becomes "'Tis", "the", "dogs", "'", "toy" and ".".
std::vector<std::string> DozidiZuzEnglishPhonemizer::splitWords(std::string_view text) {
    const auto characters = foundation::graphemeClusters(text);
    std::vector<std::string> tokens;
    std::string current;
    const auto flush = [&] {
        if (!current.empty()) tokens.push_back(std::move(current));
        // A moved-from string has unspecified content, so it is cleared before the next word.
        current.clear();
    };
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const auto& character = characters[i];
        if (isWhiteSpace(character)) {
            flush();
        } else if (isLetterOrNumber(character) || character == "-") {
            current += character;
        } else if (character == "'") {
            // An apostrophe stays inside a word only between a started word and a letter or
            // number, as in "don't".
            if (!current.empty() && i + 1 < characters.size() && isLetterOrNumber(characters[i + 1])) {
                current += character;
            } else if (!current.empty()) {
                // The word goes out first, so that the closing apostrophe follows it in the token
                // list.
                flush();
                tokens.push_back("'");
            } else if (startsKnownLeadingApostropheWord(characters, i)) {
                // Starts a new word with the apostrophe, and the letters after it join on the next
                // rounds.
                current += character;
            } else {
                tokens.push_back("'");
            }
        } else {
            flush();
            tokens.push_back(character);
        }
    }
    // The last word has no separator behind it to push it out.
    flush();
    return tokens;
}

// Drops hyphens and other signs as well as case, so "Well-Known" becomes "wellknown". The result
// is empty for a word such as "--".
std::string DozidiZuzEnglishPhonemizer::normalizeKey(std::string_view word) {
    std::u32string kept;
    for (const char32_t scalar : foundation::unicodeScalars(foundation::lowercased(word))) {
        if (foundation::isLetterOrMark(scalar) || foundation::isDecimalDigit(scalar) || scalar == U'\'') {
            kept.push_back(scalar);
        }
    }
    return foundation::utf8(kept);
}

std::string DozidiZuzEnglishPhonemizer::phonemize(std::string_view text, const Fallback& fallback) const {
    const auto trimmed = foundation::trimmingWhitespaceAndNewlines(text);
    if (trimmed.empty()) throw DozidiZuzError::inputProcessingFailed("(empty input)");
    std::vector<std::string> items;
    for (const auto& token : splitWords(normalizeApostrophes(trimmed))) {
        // A lone hyphen is a single character that is neither letter nor number, so it is treated
        // as punctuation, while "--" goes the way of a word.
        if (foundation::graphemeCount(token) > 1 || isLetterOrNumber(token)) {
            // A word without a pronunciation is left out, and the rest of the text goes on.
            if (auto resolved = resolveWord(token, true, fallback)) items.push_back(std::move(*resolved));
        } else if (allowedPunctuation_.contains(token)) {
            // Punctuation joins the item before it without a blank, as in "word,". With nothing
            // before it, it becomes an item of its own, and a following word is set off by a
            // blank.
            if (items.empty()) {
                items.push_back(token);
            } else {
                items.back() += token;
            }
        }
    }
    auto result = joined(items, " ");
    // Reached when no token gave output; permitted punctuation alone is enough to avoid it.
    if (result.empty()) {
        throw DozidiZuzError::inputProcessingFailed("produced no phonemes for input '" + trimmed + "'");
    }
    return result;
}

std::optional<std::string> DozidiZuzEnglishPhonemizer::customEntry(const std::string& word) const {
    // The spelling as written goes first. An entry "nasa" therefore serves "NASA" and "Nasa" as
    // well, while an entry "NASA" serves that spelling alone.
    if (const auto found = customLexicon_.find(foundation::nfc(word)); found != customLexicon_.end()) return found->second;
    if (const auto found = customLexicon_.find(foundation::nfc(normalizeKey(word))); found != customLexicon_.end()) {
        return found->second;
    }
    return std::nullopt;
}

std::optional<std::string> DozidiZuzEnglishPhonemizer::resolveWord(const std::string& word, bool allowFallback,
                                                                   const Fallback& fallback) const {
    if (auto resolved = PossessiveChain(*this, word, fallback).resolve(allowFallback)) return resolved;
    const auto key = normalizeKey(word);
    // Compound parts of shorter stems arrive with the fallback off, and a word of signs alone has
    // nothing to hand over.
    if (!allowFallback || key.empty()) return std::nullopt;
    std::optional<std::vector<std::string>> tokens;
    try {
        tokens = fallback(key);
    } catch (const std::exception& error) {
        logger_.warning("G2P failed on word '" + key + "': " + error.what());
        // An exception from the fallback ends the whole text, whereas a missing or empty answer
        // just skips the word.
        throw;
    }
    if (!tokens || tokens->empty()) {
        logger_.warning("G2P returned nil for word '" + key + "' \u2014 skipping");
        return std::nullopt;
    }
    return joined(*tokens, "");
}

// Order decides here: a custom entry beats letter names, and those beat the bundled maps.
std::optional<std::string> DozidiZuzEnglishPhonemizer::lexiconEntry(const std::string& word) const {
    if (auto custom = customEntry(word)) return custom;
    // Compared in the word's own case, so a lower-case form of a capitalised override does not
    // match.
    if (EnglishInitialisms::letterNameOverrides().contains(word)) {
        if (auto spelled = spellAsLetterNames(word)) return spelled;
        logger_.warning("Letter-name override '" + word +
                        "' unspellable (missing per-letter lexicon entries); falling back to the bundled pronunciation");
    }
    if (auto found = lookupMisakiWord(word)) return found;
    const auto characters = foundation::graphemeClusters(word);
    // Tried after the maps, so capitals that have an entry are read as a word; others of two to
    // five letters A to Z are spelled out.
    const bool initialism = characters.size() >= 2 && characters.size() <= 5 &&
                            std::all_of(characters.begin(), characters.end(), [](const std::string& c) {
                                return c.size() == 1 && c[0] >= 'A' && c[0] <= 'Z';
                            });
    if (initialism) return spellAsLetterNames(word);
    return std::nullopt;
}

std::optional<std::string> DozidiZuzEnglishPhonemizer::lookupMisakiWord(const std::string& word) const {
    const auto key = foundation::nfc(normalizeKey(word));
    const auto exact = foundation::nfc(word);
    const auto lowered = foundation::nfc(foundation::lowercased(word));
    // Case-sensitive entries come first, so one for "US" wins over a lower-case "us". The stripped
    // key is the second try in each map.
    const std::pair<const WordMap*, const std::string*> lookups[] = {
        {&caseSensitiveWordToPhonemes_, &exact},
        {&caseSensitiveWordToPhonemes_, &key},
        {&wordToPhonemes_, &lowered},
        {&wordToPhonemes_, &key},
    };
    for (const auto& [map, lookup] : lookups) {
        const auto found = map->find(*lookup);
        if (found == map->end()) continue;
        // An entry without phonemes ends the search; the later maps are not tried.
        if (found->second.empty()) return std::nullopt;
        return joined(found->second, "");
    }
    return std::nullopt;
}

std::optional<std::string> DozidiZuzEnglishPhonemizer::spellAsLetterNames(const std::string& word) const {
    std::vector<std::string> letters;
    for (const auto& character : foundation::graphemeClusters(word)) {
        // Letter names come from the single-character entries of the case-sensitive map, and one
        // missing character gives up the whole spelling.
        const auto found = caseSensitiveWordToPhonemes_.find(foundation::nfc(character));
        if (found == caseSensitiveWordToPhonemes_.end() || found->second.empty()) return std::nullopt;
        letters.push_back(joined(found->second, ""));
    }
    return joined(letters, " ");
}

std::optional<std::string> DozidiZuzEnglishPhonemizer::resolveWholeCompoundPossessive(const std::string& word,
                                                                                     const std::string& lowered) const {
    // Plain words are left to the possessive chain. This step lets a compound listed as a whole,
    // say "mother-in-law", give its possessive before the word is split at its hyphens.
    if (word.find('-') == std::string::npos || !endsWith(lowered, "'s")) return std::nullopt;
    const auto base = possessiveBase(word);
    if (!base) return std::nullopt;
    auto phonemes = customEntry(*base);
    if (!phonemes) phonemes = lookupMisakiWord(*base);
    if (!phonemes || phonemes->empty()) return std::nullopt;
    return *phonemes + possessiveSuffix(*phonemes);
}

std::optional<std::string> DozidiZuzEnglishPhonemizer::resolveHyphenatedCompound(const std::string& word,
                                                                                bool allowFallback,
                                                                                const Fallback& fallback) const {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The last part ends at the word's size, which puts `start` one past it and ends the loop.
    while (start <= word.size()) {
        const auto end = std::min(word.find('-', start), word.size());
        if (end > start) parts.push_back(word.substr(start, end - start));
        start = end + 1;
    }
    // A word such as "-5" has a single part and is no compound. This also ends the recursion,
    // because the parts contain no hyphen.
    if (parts.size() < 2) return std::nullopt;
    std::vector<std::string> pronounced;
    for (const auto& part : parts) {
        auto resolved = resolveWord(part, allowFallback, fallback);
        // One part without a pronunciation fails the compound, so that no part is silently lost.
        if (!resolved || resolved->empty()) return std::nullopt;
        pronounced.push_back(std::move(*resolved));
    }
    return joined(pronounced, " ");
}

}  // namespace sonavox
