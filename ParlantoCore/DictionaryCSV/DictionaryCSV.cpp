/*
 * Turns CSV text into dictionary entries that can be shown before they are imported. preview()
 * checks size and encoding, picks the delimiter from the first line, has parse() split the text
 * into rows, and finds its columns by the header names. Problems with the file as a whole throw,
 * so no partial result comes back; a row with an unusable or repeated phrase is counted as skipped
 * instead.
 */
#include "ParlantoCore/DictionaryCSV/DictionaryCSV.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_set>

#include "ParlantoCore/Contracts/VoiceError.hpp"
#include "platform/Foundation/CaseMapping.hpp"
#include "platform/Foundation/CharacterSet.hpp"
#include "platform/Foundation/Graphemes.hpp"
#include "platform/Foundation/Normalization.hpp"
#include "platform/Foundation/UUID.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"

namespace parlanto::core {
namespace {

using platform::foundation::trimmingWhitespaceAndNewlines;

// Header cells are trimmed and lower-cased before the comparison, so names in both lists must be
// in lower case.
constexpr std::array<std::string_view, 6> phraseColumns{"word", "phrase", "wort", "ausdruck", "original", "source"};
constexpr std::array<std::string_view, 6> replacementColumns{"replacement", "replace_with", "replacewith",
                                                             "ersetzung", "ersetzen durch", "target"};

[[noreturn]] void fail(const char* message) { throw VoiceError::message(message); }

// Carriage return plus line feed is one grapheme cluster, so a Windows line end counts as a single
// break.
bool isLineBreak(std::string_view character) { return character == "\n" || character == "\r" || character == "\r\n"; }

bool isBlank(const std::string& cell) { return trimmingWhitespaceAndNewlines(cell).empty(); }

// The leftmost matching header cell wins, whatever the order of `names`.
std::optional<std::size_t> column(const std::vector<std::string>& header, const auto& names) {
    for (std::size_t index = 0; index < header.size(); ++index) {
        if (std::find(names.begin(), names.end(), header[index]) != names.end()) return index;
    }
    return std::nullopt;
}

}  // namespace

std::vector<std::vector<std::string>> DictionaryCSV::parse(std::string_view text, char delimiter) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string cell;
    bool inQuotes = false;
    bool closedQuotedCell = false;
    // Inside quotes, a quote is held until the next character says whether it was doubled.
    bool heldQuote = false;
    const auto commit = [&] {
        row.push_back(std::move(cell));
        cell.clear();
        closedQuotedCell = false;
        // Rows with nothing but blank cells are dropped, which also makes the first row kept the
        // header. The header counts towards the row limit.
        if (std::any_of(row.begin(), row.end(), [](const std::string& c) { return !isBlank(c); })) {
            rows.push_back(std::move(row));
        }
        row.clear();
        if (rows.size() > maximumRows) fail("CSV darf höchstens 100.000 Einträge enthalten.");
    };
    const std::string_view delimiterText(&delimiter, 1);
    const auto outside = [&](std::string_view character) {
        if (character == delimiterText) {
            row.push_back(std::move(cell));
            cell.clear();
            closedQuotedCell = false;
        } else if (isLineBreak(character)) {
            commit();
        } else if (character == "\"") {
            // A quote may open a cell only at its very start: `ab"c` is refused.
            if (!cell.empty() || closedQuotedCell) fail("CSV enthält ungültige Anführungszeichen.");
            inQuotes = true;
        } else {
            // After the closing quote only a delimiter or a line break may follow, so `"a"b` and
            // even a space there are refused. The flag is needed because a cell closed as `""` is
            // still empty.
            if (closedQuotedCell) fail("CSV enthält ungültige Anführungszeichen.");
            cell += character;
        }
    };
    platform::foundation::forEachGraphemeCluster(text, [&](std::string_view character) {
        // In `"a ""b"""` the quote after the space is held, the next one proves it doubled, and
        // one quote is added to the cell. The last quote is held until the text ends, giving `a
        // "b"`. Any other character closes the cell and is then handled as outside text.
        if (heldQuote) {
            heldQuote = false;
            if (character == "\"") {
                cell += '"';
                return;
            }
            inQuotes = false;
            closedQuotedCell = true;
            outside(character);
            return;
        }
        if (inQuotes) {
            if (character == "\"") {
                heldQuote = true;
            } else {
                cell += character;
            }
            return;
        }
        outside(character);
    });
    // No character follows to settle a quote held at the end of the text, so it closes the cell
    // here.
    if (heldQuote) {
        inQuotes = false;
        closedQuotedCell = true;
    }
    if (inQuotes) fail("CSV enthält ein nicht geschlossenes Textfeld.");
    // Takes in a last line without a line break. After a final line break nothing is left over and
    // no row is added.
    if (!cell.empty() || !row.empty() || closedQuotedCell) commit();
    return rows;
}

DictionaryCSVPreview DictionaryCSV::preview(std::string_view data) {
    if (data.size() > maximumBytes || !platform::foundation::isValidUTF8(data)) {
        fail("CSV muss UTF-8 sein und darf höchstens 10 MB groß sein.");
    }
    // Left in place, the byte order mark would stick to the first header name and keep it from
    // being recognised.
    if (data.starts_with("\xEF\xBB\xBF")) data.remove_prefix(3);
    const auto firstLine = data.substr(0, data.find_first_of("\r\n"));
    const auto semicolons = std::count(firstLine.begin(), firstLine.end(), ';');
    const auto commas = std::count(firstLine.begin(), firstLine.end(), ',');
    // `word;replacement` has one semicolon and no comma, so semicolon is used; a tie, as with a
    // single column, gives comma.
    const auto rows = parse(data, semicolons > commas ? ';' : ',');
    if (rows.empty()) fail("CSV enthält keine Kopfzeile.");

    std::vector<std::string> header;
    for (const auto& cell : rows.front()) {
        header.push_back(platform::foundation::lowercased(trimmingWhitespaceAndNewlines(cell)));
    }
    const auto phraseColumn = column(header, phraseColumns);
    if (!phraseColumn) fail("CSV benötigt eine Kopfzeile „word“ oder „phrase“ (auch „Wort“ möglich).");
    const auto replacementColumn = column(header, replacementColumns);

    DictionaryCSVPreview preview;
    std::unordered_set<std::string> phrases;
    for (std::size_t index = 1; index < rows.size(); ++index) {
        const auto& row = rows[index];
        // Checked for each row before its cells are read, since both column indices come from the
        // header and must lie inside the row.
        if (row.size() != header.size()) {
            fail("CSV enthält eine Zeile mit abweichender Spaltenzahl. Es wurde nichts importiert.");
        }
        auto phrase = trimmingWhitespaceAndNewlines(row[*phraseColumn]);
        std::optional<std::string> replacement;
        if (replacementColumn) {
            auto trimmed = trimmingWhitespaceAndNewlines(row[*replacementColumn]);
            // A blank replacement cell is the same as none, so the entry then has just its phrase.
            if (!trimmed.empty()) replacement = std::move(trimmed);
        }
        if (phrase.empty() || platform::foundation::graphemeCount(phrase) > maximumPhraseLength ||
            !isDictionaryText(phrase) || (replacement && !isDictionaryText(*replacement))) {
            ++preview.skipped;
            continue;
        }
        // Reached only by rows that passed the checks above; a single oversized replacement ends
        // the whole import.
        if (replacement && replacement->size() > maximumReplacementBytes) fail("Eine CSV-Ersetzung ist zu groß.");
        // The first of several equal phrases is kept, ignoring case and composition: `Berlin`
        // followed by `BERLIN` gives one entry and one skipped row. Rows refused above are not
        // recorded, so they do not block a later good one. This must come before the phrase is
        // moved into the entry.
        if (!phrases.insert(platform::foundation::lowercased(platform::foundation::nfc(phrase))).second) {
            ++preview.skipped;
            continue;
        }
        preview.entries.push_back(DictionaryEntry{.id = platform::foundation::UUID().uuidString(),
                                                  .phrase = std::move(phrase),
                                                  .replacement = std::move(replacement),
                                                  .manuallyModified = true});
    }
    return preview;
}

}  // namespace parlanto::core
