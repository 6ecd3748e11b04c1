#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "Sonavox/TTS/DozidiZuz/G2P/Mandarin/MandarinPinyinNormalizer.hpp"

namespace sonavox {

// The user's pronunciation overrides for Mandarin words: each word to pinyin syllables or raw
// bopomofo text. Every token is validated when the lexicon is built, so a lexicon is always usable.
// Failures are DozidiZuzError::inputProcessingFailed.
class MandarinCustomLexicon {
public:
    // A syllable (tone 1-5; an "er" here merges as an r suffix), or bopomofo text copied verbatim.
    struct Bopomofo {
        std::string text;
        bool operator==(const Bopomofo&) const = default;
    };
    using Token = std::variant<MandarinPinyinNormalizer::Syllable, Bopomofo>;
    using Entries = std::unordered_map<std::string, std::vector<Token>>;

    struct Match {
        int length;
        std::vector<Token> tokens;
        bool operator==(const Match&) const = default;
    };

    static const MandarinCustomLexicon& empty();

    explicit MandarinCustomLexicon(Entries entries);
    // Validates and converts every token: "zi4", "lü4" (any case), or "@" and bopomofo.
    static MandarinCustomLexicon fromTokenTexts(const std::vector<std::pair<std::string, std::vector<std::string>>>& entries);
    // One "word token..." per line; lines end at LF, CR LF or CR (and the other line breaks);
    // blank lines and lines starting with "#" are skipped.
    static MandarinCustomLexicon parse(std::string_view text);
    // Read errors pass unchanged; content that is not UTF-8 fails.
    static MandarinCustomLexicon load(const std::filesystem::path& url);

    // The other lexicon wins for a word both contain.
    MandarinCustomLexicon merged(const MandarinCustomLexicon& other) const;
    // The longest word at `start` of the characters (user-perceived characters).
    std::optional<Match> longestMatch(const std::vector<std::string>& characters, std::size_t start) const;

    const Entries& entries() const { return entries_; }
    int maxKeyCharCount() const { return maxKeyCharCount_; }
    std::size_t count() const { return entries_.size(); }
    bool isEmpty() const { return entries_.empty(); }

    bool operator==(const MandarinCustomLexicon&) const = default;

private:
    Entries entries_;
    int maxKeyCharCount_ = 0;
};

}  // namespace sonavox
