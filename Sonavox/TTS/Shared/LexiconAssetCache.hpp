#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Sonavox/Shared/AppLogger.hpp"

namespace sonavox {

// The English lexicon "us_lexicon_cache.json", loaded once and kept to the phoneme tokens the
// caller's model knows. Thread-safe: loads run one at a time, and readers get copies. Words are
// keyed in NFC (they compare by canonical equivalence): look them up in NFC.
class LexiconAssetCache {
public:
    using WordMap = std::unordered_map<std::string, std::vector<std::string>>;

    struct Lexicons {
        WordMap word;
        WordMap caseSensitive;
    };

    // Loads the lexicon from `kokoroDirectory` unless a lexicon with case-sensitive entries is
    // already loaded (from whatever folder). Every word stays, with only its tokens that are in
    // `allowedTokens`. Throws `TTSError::processingFailed`: for a missing file or a file without
    // words, leaving the cache as it was; for a file that cannot be read or decoded, emptying it.
    void ensureLoaded(const std::filesystem::path& kokoroDirectory, const std::unordered_set<std::string>& allowedTokens);

    // Copies of the two word maps; empty before a successful load.
    Lexicons lexicons() const;

private:
    // Held across a whole load, so that loads run one at a time.
    std::mutex loadMutex_;
    // Guards the maps and the flag; never held across the file read.
    mutable std::mutex stateMutex_;
    WordMap wordToPhonemes_;
    WordMap caseSensitiveWordToPhonemes_;
    bool isLoaded_ = false;
    AppLogger logger_{"LexiconAssetCache"};
};

}  // namespace sonavox
