#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "Sonavox/TTS/DozidiZuz/G2P/DozidiZuzLexicon.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/French/FrenchPhonology.hpp"

namespace sonavox {

// The French front end of the Kokoro engine: French text to the French voice's phoneme string.
// Pronunciations come from a few citation forms, then the lexicon, then the creator's fallback
// (a model), whose answers are cached per word for the life of the object; an empty answer is
// cached too and never asked again. Thread-safe: the cache is guarded, and no lock is held while
// the fallback runs, so two calls may ask the same word.
class FrenchG2P {
public:
    // A phoneme string for a lower-case word, or nothing; may throw.
    using Fallback = std::function<std::optional<std::string>(const std::string& word)>;

    FrenchG2P(DozidiZuzLexicon lexicon, Fallback fallback);

    // Throws only what the fallback throws; answers stored before that stay cached.
    std::string phonemize(std::string_view text);

    // The citation forms, consulted before the lexicon.
    static const std::map<std::string, std::string, std::less<>>& citationOverrides();
    static std::optional<FrenchPhonology::Pronunciation> lookup(const std::string& word, const DozidiZuzLexicon& lexicon);

private:
    bool isLexiconEntry(const std::string& word) const;
    std::optional<std::string> cachedAnswer(const std::string& word) const;

    const DozidiZuzLexicon lexicon_;
    const Fallback fallback_;
    mutable std::mutex cacheMutex_;
    std::unordered_map<std::string, std::string> fallbackCache_;
};

}  // namespace sonavox
