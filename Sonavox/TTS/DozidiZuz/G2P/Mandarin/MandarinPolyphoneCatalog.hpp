#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sonavox {

// The polyphonic characters the g2pW model knows, each with the readings it may choose from, read
// from "POLYPHONIC_CHARS.txt" (one "character reading" pair per line). Readings are bopomofo
// syllables with tone marks; a reading's index in `labels` is the model's class number.
// Characters are held as NFC strings and compare by canonical equivalence.
class MandarinPolyphoneCatalog {
public:
    class LoadError : public std::runtime_error {
    public:
        // "POLYPHONIC_CHARS.txt parse error: " + text.
        static LoadError malformed(const std::string& text);

    private:
        using std::runtime_error::runtime_error;
    };

    // Lines end at CR or LF; blank lines and lines starting with "#" are skipped. Throws
    // `LoadError` at the first malformed line.
    explicit MandarinPolyphoneCatalog(std::string_view text);
    // Reads the file as UTF-8 text; a read error passes unchanged.
    static MandarinPolyphoneCatalog load(const std::filesystem::path& fileURL);

    // Every character once, in order of first appearance.
    const std::vector<std::string>& chars() const { return chars_; }
    // Every distinct reading, in ascending order of Unicode scalar values.
    const std::vector<std::string>& labels() const { return labels_; }
    // The label indices of each character's readings, in line order, without repeats.
    const std::unordered_map<std::string, std::vector<int>>& candidatesByChar() const { return candidatesByChar_; }
    const std::unordered_map<std::string, int>& charIndex() const { return charIndex_; }

    std::optional<std::vector<int>> candidates(std::string_view character) const;
    std::optional<std::string> bopomofo(int label) const;
    std::optional<std::string> bopomofoDigitForm(int label) const;

    // A final tone mark replaced by its digit (ˊ 2, ˇ 3, ˋ 4, ˙ 5); an unmarked syllable is first
    // tone and gets "1"; an empty text stays empty.
    static std::string toneDigitForm(std::string_view bopomofo);

private:
    std::vector<std::string> chars_;
    std::vector<std::string> labels_;
    std::unordered_map<std::string, std::vector<int>> candidatesByChar_;
    std::unordered_map<std::string, int> charIndex_;
};

}  // namespace sonavox
