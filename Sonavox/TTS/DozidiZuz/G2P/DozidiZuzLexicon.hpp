#pragma once

#include <filesystem>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace sonavox {

// One language's pronunciation lexicon, read from a lexicon file ("fr_lexicon_cache.json",
// "es_lexicon_cache.json"): words to phoneme strings in the Kokoro alphabet. Words compare by
// canonical equivalence, so every key is held in NFC: look words up in NFC too.
struct DozidiZuzLexicon {
    // Lower-case words.
    std::unordered_map<std::string, std::string> lower;
    // Words whose pronunciation depends on their capitalisation, as written.
    std::unordered_map<std::string, std::string> caseSensitive;
    // Words that begin with an aspirated h (French).
    std::unordered_set<std::string> hAspireWords;

    static const DozidiZuzLexicon& empty();

    // Reads a lexicon file: an object with "lower" (word to an array of phoneme tokens), and
    // optionally "caseSensitive" (the same) and "hAspire" (an array of words); each token array
    // is joined without separator. Any failure to read or decode the whole file throws
    // `DozidiZuzError::inputProcessingFailed` naming the file.
    static DozidiZuzLexicon contentsOf(const std::filesystem::path& file);
};

}  // namespace sonavox
