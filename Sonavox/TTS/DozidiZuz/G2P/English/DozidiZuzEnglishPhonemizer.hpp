#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Sonavox/Shared/AppLogger.hpp"

namespace sonavox {

// A normalised English sentence to the Kokoro phoneme string: words separated by single blanks,
// punctuation glued to the word before it. Each word goes through the custom lexicon, letter names
// for initialisms, the English lexicon, compounds and possessives, and last through the fallback;
// a word nothing pronounces is skipped with a warning. Immutable once built.
class DozidiZuzEnglishPhonemizer {
public:
    using WordMap = std::unordered_map<std::string, std::vector<std::string>>;
    // A word's phoneme tokens, or nothing; may throw, which ends the whole sentence.
    using Fallback = std::function<std::optional<std::vector<std::string>>(const std::string& word)>;

    // Keys of the maps in NFC, as the lexicon cache and the manager keep them.
    DozidiZuzEnglishPhonemizer(WordMap wordToPhonemes, WordMap caseSensitiveWordToPhonemes,
                               std::unordered_map<std::string, std::string> customLexicon,
                               std::unordered_set<std::string> allowedPunctuation);

    // `inputProcessingFailed("(empty input)")` for a blank text, and "produced no phonemes for
    // input '...'" when nothing is left; a fallback error is rethrown after a warning.
    std::string phonemize(std::string_view text, const Fallback& fallback) const;

    // The three curly apostrophes to "'".
    static std::string normalizeApostrophes(std::string_view text);
    // Words (letters, numbers, "-" and inner or known leading apostrophes) and single other characters.
    static std::vector<std::string> splitWords(std::string_view text);
    // Lower-cased, only letters, marks, decimal digits and "'" kept.
    static std::string normalizeKey(std::string_view word);

private:
    class PossessiveChain;

    std::optional<std::string> resolveWord(const std::string& word, bool allowFallback, const Fallback& fallback) const;
    // The custom lexicon, letter-name overrides, the lexicon and initialisms, in this order.
    std::optional<std::string> lexiconEntry(const std::string& word) const;
    std::optional<std::string> lookupMisakiWord(const std::string& word) const;
    std::optional<std::string> spellAsLetterNames(const std::string& word) const;
    std::optional<std::string> customEntry(const std::string& word) const;
    std::optional<std::string> resolveWholeCompoundPossessive(const std::string& word, const std::string& lowered) const;
    std::optional<std::string> resolveHyphenatedCompound(const std::string& word, bool allowFallback,
                                                         const Fallback& fallback) const;

    WordMap wordToPhonemes_;
    WordMap caseSensitiveWordToPhonemes_;
    std::unordered_map<std::string, std::string> customLexicon_;
    std::unordered_set<std::string> allowedPunctuation_;
    // The most "'s" endings any key of the lexicons ends with: a stem with more matches none.
    std::size_t deepestPossessiveKey_ = 0;
    AppLogger logger_{"DozidiZuzEnglishPhonemizer"};
};

}  // namespace sonavox
