#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Sonavox/Shared/AppLogger.hpp"

namespace sonavox {

// English text to one phoneme string, word by word: the pronunciation lexicon first, then letter
// names for "AI", "US" and short all-capital initialisms, then the shared G2P model, and last the
// word's own letters. Every word and punctuation mark becomes its own space-separated group.
// Immutable; copies share the maps; usable from several threads at once.
class StyleTTS2Phonemizer {
public:
    // Lexicon maps from a word (NFC) to its phoneme tokens.
    using WordMap = std::unordered_map<std::string, std::vector<std::string>>;
    // One word, as written, to its phoneme tokens (nothing or none: no answer); may throw.
    using WordModel = std::function<std::optional<std::vector<std::string>>(const std::string& word)>;

    // `wordToPhonemes` is keyed by lower-case words, `caseSensitiveWordToPhonemes` by exact
    // spellings (single letters hold the letter names). `wordModel` defaults to the shared
    // `G2PModel`.
    StyleTTS2Phonemizer(WordMap wordToPhonemes, WordMap caseSensitiveWordToPhonemes, WordModel wordModel = {});

    // "" for blank text; `phonemizationFailed` when no word is left.
    std::string phonemize(std::string_view text) const;
    // The text cleaner's ids of `phonemize(text)`, after the pad.
    std::vector<std::int32_t> encode(std::string_view text) const;

    // A, I, O, W and Y stand for the diphthongs "eɪ", "aɪ", "oʊ", "aʊ" and "ɔɪ".
    static std::string expandMisakiShorthand(std::string_view tokens);

private:
    std::optional<std::string> spellAsLetterNames(std::string_view word) const;
    const std::vector<std::string>* lookupLexicon(const std::string& word) const;

    AppLogger logger_{"StyleTTS2Phonemizer"};
    std::shared_ptr<const WordMap> wordToPhonemes_;
    std::shared_ptr<const WordMap> caseSensitiveWordToPhonemes_;
    WordModel wordModel_;
};

}  // namespace sonavox
