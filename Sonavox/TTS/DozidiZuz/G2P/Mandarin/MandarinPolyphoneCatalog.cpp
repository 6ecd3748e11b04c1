/*
 * Builds the catalog from text in two steps and then answers lookups from it. The first step reads
 * the lines, numbering characters as they appear and collecting readings in a sorted set. A label
 * is a position in that finished set, so candidates can be numbered only after the last line. Keys
 * are composed to NFC both when stored and when looked up, which lets equivalent spellings of a
 * character meet.
 */
#include "Sonavox/TTS/DozidiZuz/G2P/Mandarin/MandarinPolyphoneCatalog.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "platform/Foundation/CharacterSet.hpp"
#include "platform/Foundation/FileData.hpp"
#include "platform/Foundation/Graphemes.hpp"
#include "platform/Foundation/Normalization.hpp"

namespace sonavox {
namespace {

namespace foundation = platform::foundation;

// The non-empty pieces of a text between CR and LF characters.
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> found;
    std::size_t start = 0;
    // A search that finds no line end is clamped to the text's size, so the last piece needs no
    // terminator, and the step past it ends the loop. In CR LF the gap between the two characters
    // is empty and is dropped.
    while (start <= text.size()) {
        const auto end = std::min(text.find_first_of("\r\n", start), text.size());
        if (end > start) found.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return found;
}

}  // namespace

MandarinPolyphoneCatalog::LoadError MandarinPolyphoneCatalog::LoadError::malformed(const std::string& text) {
    return LoadError("POLYPHONIC_CHARS.txt parse error: " + text);
}

MandarinPolyphoneCatalog::MandarinPolyphoneCatalog(std::string_view text) {
    std::set<std::string> readings;
    std::map<std::string, std::vector<std::string>> rawReadings;
    for (const auto rawLine : lines(text)) {
        // Trimming comes before the tests, so an indented "#" line is skipped too.
        const auto line = foundation::trimmingWhitespace(rawLine);
        if (line.empty() || line.front() == '#') continue;
        // The first space or tab divides the columns. Further ones before the reading are trimmed
        // off below.
        const auto separator = line.find_first_of(" \t");
        if (separator == std::string::npos) {
            throw LoadError::malformed("expected '<hanzi><sep><bopomofo>', got '" + line + "'");
        }
        const auto field = line.substr(0, separator);
        if (foundation::graphemeCount(field) != 1) {
            throw LoadError::malformed("expected single hanzi in column 1, got '" + field + "'");
        }
        const auto reading = foundation::trimmingWhitespace(std::string_view(line).substr(separator + 1));
        if (reading.empty()) throw LoadError::malformed("empty bopomofo for '" + field + "'");

        auto character = foundation::nfc(field);
        // The index is taken before the character is appended, so it equals its position in
        // `chars_`. Repeated lines for a character keep the first index and add readings.
        if (!charIndex_.contains(character)) {
            charIndex_[character] = static_cast<int>(chars_.size());
            chars_.push_back(character);
        }
        readings.insert(reading);
        rawReadings[character].push_back(reading);
    }
    // The set is ordered by bytes, which for UTF-8 is also scalar order. Changing this order would
    // renumber every label.
    labels_.assign(readings.begin(), readings.end());
    for (const auto& [character, raw] : rawReadings) {
        auto& candidates = candidatesByChar_[character];
        for (const auto& reading : raw) {
            // Every raw reading went into the sorted set, so the binary search lands exactly on it
            // and its offset is the label.
            const auto label = static_cast<int>(std::lower_bound(labels_.begin(), labels_.end(), reading) - labels_.begin());
            if (std::find(candidates.begin(), candidates.end(), label) == candidates.end()) candidates.push_back(label);
        }
    }
}

MandarinPolyphoneCatalog MandarinPolyphoneCatalog::load(const std::filesystem::path& fileURL) {
    return MandarinPolyphoneCatalog(foundation::readData(fileURL));
}

std::optional<std::vector<int>> MandarinPolyphoneCatalog::candidates(std::string_view character) const {
    const auto found = candidatesByChar_.find(foundation::nfc(character));
    if (found == candidatesByChar_.end()) return std::nullopt;
    return found->second;
}

std::optional<std::string> MandarinPolyphoneCatalog::bopomofo(int label) const {
    // The sign is tested before the cast, which would turn a negative label into a huge index.
    if (label < 0 || static_cast<std::size_t>(label) >= labels_.size()) return std::nullopt;
    return labels_[static_cast<std::size_t>(label)];
}

std::optional<std::string> MandarinPolyphoneCatalog::bopomofoDigitForm(int label) const {
    const auto reading = bopomofo(label);
    if (!reading) return std::nullopt;
    return toneDigitForm(*reading);
}

std::string MandarinPolyphoneCatalog::toneDigitForm(std::string_view bopomofo) {
    if (bopomofo.empty()) return {};
    const auto characters = foundation::graphemeClusters(bopomofo);
    const auto& last = characters.back();
    // The marks are spacing letters and form clusters of their own, so the cut by the last
    // cluster's byte length leaves the whole syllable: "ㄇㄚˇ" becomes "ㄇㄚ" and then "ㄇㄚ3".
    const auto head = bopomofo.substr(0, bopomofo.size() - last.size());
    if (last == "\u02CA") return std::string(head) + "2";
    if (last == "\u02C7") return std::string(head) + "3";
    if (last == "\u02CB") return std::string(head) + "4";
    if (last == "\u02D9") return std::string(head) + "5";
    return std::string(bopomofo) + "1";
}

}  // namespace sonavox
