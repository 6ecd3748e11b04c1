#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sonavox {

// The Mandarin front end's pronunciation tables: phrases of one or more Chinese characters to
// their pinyin syllables, and single characters to their readings, from "pinyin_phrases.bin"
// and "pinyin_single.bin". Syllables are written with tone marks (zhōng) as the files hold them.
class MandarinPinyinDict {
public:
    class LoadError : public std::runtime_error {
    public:
        // "Mandarin G2P dict " + part + " is truncated".
        static LoadError truncated(const std::string& part);
        const std::string& part() const { return part_; }

    private:
        explicit LoadError(std::string part);
        std::string part_;
    };

    using Phrases = std::unordered_map<std::string, std::vector<std::string>>;
    using Singles = std::unordered_map<std::uint32_t, std::vector<std::string>>;

    // Records of a code point (4 bytes, little-endian), a reading count and length-prefixed UTF-8
    // readings, back to back; a later record of a code point replaces an earlier one.
    static Singles parseSingles(std::string_view data);
    // Records of a key length (2 bytes, little-endian), the UTF-8 key, a syllable count and
    // length-prefixed syllables. Keys are held in NFC: look phrases up in NFC.
    static Phrases parsePhrases(std::string_view data);
    // Reads and parses the single-character file, then the phrase file (not read when the first
    // fails). Read errors pass unchanged.
    static MandarinPinyinDict load(const std::filesystem::path& singlesURL, const std::filesystem::path& phrasesURL);

    MandarinPinyinDict(Phrases phrases, Singles singles);

    const Phrases& phrases() const { return phrases_; }
    const Singles& singles() const { return singles_; }
    // Characters (grapheme clusters) of the longest phrase; at least 1.
    int maxPhraseCharCount() const { return maxPhraseCharCount_; }

private:
    Phrases phrases_;
    Singles singles_;
    int maxPhraseCharCount_;
};

}  // namespace sonavox
