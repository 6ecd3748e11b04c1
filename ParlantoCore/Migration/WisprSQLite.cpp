/*
 * Turns the stored dictionary table into importable rows and a tally of what was left out. A
 * connection wrapper opens the file, starts a transaction and runs one statement at a time; the
 * snapshot function first checks the schema through it, then sorts each row into exactly one
 * count. Time is limited by a deadline that SQLite polls while it works, and failures of SQLite
 * surface as exceptions carrying its extended code. Where a snapshot of a closed database could be
 * captured, it is validated after the last row, so a result is returned only if that check passes.
 */
#include "ParlantoCore/Migration/WisprSQLite.hpp"

#include <set>
#include <string>

#include <sqlite3.h>

#include "ParlantoCore/Contracts/DictionaryEntry.hpp"
#include "ParlantoCore/Contracts/VoiceError.hpp"
#include "ParlantoCore/Migration/WisprClosedWALSnapshot.hpp"
#include "ParlantoCore/Migration/WisprSQLiteReadError.hpp"
#include "ParlantoCore/SettingsStore/SettingsStore.hpp"
#include "platform/Foundation/CharacterSet.hpp"
#include "platform/Foundation/Graphemes.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"

namespace parlanto::core {
namespace {

using platform::foundation::trimmingWhitespaceAndNewlines;

// Counted in graphemes, whereas the replacement limit below is in bytes: an emoji built from
// several code points counts once here.
constexpr std::size_t maximumPhraseCharacters = 255;
constexpr std::size_t maximumReplacementBytes = 1'000'000;
// SQLite's virtual-machine steps between two looks at the clock.
constexpr int stepsPerDeadlineCheck = 1000;

// The open connection and statement of one read, rolled back and closed on every way out.
class Reading {
public:
    // The order matters: SQLite refuses to close a connection that still has an unfinalized
    // statement. A failed open can leave a handle behind as well, and it is closed here too.
    ~Reading() {
        if (statement_) sqlite3_finalize(statement_);
        if (began_) sqlite3_exec(database_, "ROLLBACK", nullptr, nullptr, nullptr);
        if (database_) sqlite3_close(database_);
    }

    // Every statement of the read is interrupted once `deadline` has passed.
    void open(const std::string& name, int flags, std::chrono::steady_clock::time_point deadline) {
        const int result = sqlite3_open_v2(name.c_str(), &database_, flags, nullptr);
        // The extended code is taken from the handle if SQLite supplied one; without a handle only
        // the plain result is available.
        if (result != SQLITE_OK) throw WisprSQLiteReadError(database_ ? sqlite3_extended_errcode(database_) : result);
        sqlite3_busy_timeout(database_, 350);
        // A damaged page whose cells lie outside it is refused when it is loaded; unchecked, SQLite
        // reads such a cell from whatever follows the page in memory, and two reads of one file differ.
        if (sqlite3_exec(database_, "PRAGMA cell_size_check = ON", nullptr, nullptr, nullptr) != SQLITE_OK) fail();
        deadline_ = deadline;
        // SQLite keeps the address of deadline_, so this object must stay in place while the
        // connection is open. When the callback returns non-zero, the running statement fails with
        // SQLITE_INTERRUPT, which isTransient() does not count as worth repeating.
        sqlite3_progress_handler(database_, stepsPerDeadlineCheck, &Reading::pastDeadline, &deadline_);
        // One transaction around the schema checks and the row query lets them see the same state
        // of the database, even if another process writes in between.
        if (sqlite3_exec(database_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) fail();
        began_ = true;
    }

    // Replaces the previous statement, so its columns can no longer be read. The pointer is
    // cleared first so that a failed prepare leaves nothing to finalize twice.
    void prepare(const char* sql) {
        if (statement_) sqlite3_finalize(statement_);
        statement_ = nullptr;
        if (sqlite3_prepare_v2(database_, sql, -1, &statement_, nullptr) != SQLITE_OK) fail();
    }

    // True while the statement yields a row.
    bool step() {
        const int result = sqlite3_step(statement_);
        if (result == SQLITE_ROW) return true;
        if (result == SQLITE_DONE) return false;
        fail();
    }

    // The column as text; byte sequences that are not UTF-8 become U+FFFD.
    std::optional<std::string> text(int column) const {
        // The text is fetched before its length, because the fetch may convert the value and the
        // byte count must refer to the converted form. An SQL NULL gives nothing.
        const auto* value = sqlite3_column_text(statement_, column);
        if (value == nullptr) return std::nullopt;
        return platform::foundation::repairedUTF8(
            {reinterpret_cast<const char*>(value), static_cast<std::size_t>(sqlite3_column_bytes(statement_, column))});
    }

    // SQLite reads NULL as 0, so a row whose isDeleted or isSnippet is NULL counts as neither.
    int integer(int column) const { return sqlite3_column_int(statement_, column); }

private:
    [[noreturn]] void fail() const { throw WisprSQLiteReadError(sqlite3_extended_errcode(database_)); }

    static int pastDeadline(void* deadline) {
        return std::chrono::steady_clock::now() >= *static_cast<std::chrono::steady_clock::time_point*>(deadline) ? 1 : 0;
    }

    sqlite3* database_ = nullptr;
    sqlite3_stmt* statement_ = nullptr;
    bool began_ = false;
    std::chrono::steady_clock::time_point deadline_;
};

bool isBlank(const std::optional<std::string>& text) {
    return !text || trimmingWhitespaceAndNewlines(*text).empty();
}

// More importable rows than a settings document may hold could never be imported.
void checkRowCount(const WisprSQLite& read) {
    // Called before a row is appended, so a table with exactly the maximum passes and the next
    // importable row throws. Rows that are skipped do not count towards the limit.
    if (read.rows.size() == SettingsStore::maximumEntries) {
        throw VoiceError::message("Das Wispr-Flow-Wörterbuch hat mehr als 100000 Einträge.");
    }
}

}  // namespace

WisprSQLite WisprSQLite::snapshot(const std::filesystem::path& url, std::chrono::milliseconds timeLimit) {
    // The deadline is fixed before the snapshot is captured, so time spent on that is taken from
    // the time left for the statements.
    const auto deadline = std::chrono::steady_clock::now() + timeLimit;
    std::error_code error;
    if (!std::filesystem::exists(url, error)) {
        throw VoiceError::message(
            "Die Wispr-Flow-Datenbank wurde nicht gefunden. Deine bisherigen Einstellungen bleiben erhalten.");
    }
    const auto closed = WisprClosedWALSnapshot::capture(url);
    // Declared after the captured snapshot and therefore destroyed first: the connection is closed
    // while the snapshot still exists.
    Reading reading;
    if (closed) {
        reading.open(closed->sqliteURI(), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, deadline);
    } else {
        reading.open(url.string(), SQLITE_OPEN_READONLY, deadline);
    }

    // A view or a virtual table could compute rows without end; only a stored table is read.
    reading.prepare("SELECT type FROM pragma_table_list WHERE schema = 'main' AND name = 'Dictionary' COLLATE NOCASE");
    const bool isTable = reading.step() && reading.text(0) == "table";

    reading.prepare("PRAGMA main.table_info(Dictionary)");
    std::set<std::string> columns;
    // Column 1 of table_info is the column's name. The names are compared with their exact case
    // below, although the table name above may differ in case.
    while (reading.step()) {
        if (const auto name = reading.text(1)) columns.insert(*name);
    }
    for (const char* required : {"id", "phrase", "replacement", "isDeleted", "isSnippet", "replacementHtml"}) {
        if (!isTable || !columns.contains(required)) {
            throw VoiceError::message("Unbekanntes Wispr-Wörterbuchschema; Import nicht ausgeführt");
        }
    }

    WisprSQLite result;
    reading.prepare("SELECT id, phrase, replacement, isDeleted, isSnippet, replacementHtml FROM main.Dictionary ORDER BY id");
    while (reading.step()) {
        // The checks run from deleted to snippet to content, so a deleted snippet counts only as
        // deleted, and its text is never examined.
        if (reading.integer(3) != 0) {
            ++result.deleted;
            continue;
        }
        const auto html = reading.text(5);
        if (reading.integer(4) != 0 || (html && !html->empty())) {
            ++result.snippets;
            continue;
        }
        const auto id = reading.text(0);
        const auto phrase = reading.text(1);
        // The blank checks come first because they also catch NULL; only then may the phrase be
        // dereferenced.
        if (isBlank(id) || isBlank(phrase) || !isDictionaryText(*phrase)) {
            ++result.invalidRows;
            continue;
        }
        if (platform::foundation::graphemeCount(*phrase) > maximumPhraseCharacters) {
            ++result.overlongPhrases;
            continue;
        }
        auto replacement = reading.text(2);
        // Without a replacement the entry is a plain word. Only NULL and the empty text count as
        // none; a replacement of spaces goes on to the checks below.
        if (!replacement || replacement->empty()) {
            ++result.words;
            checkRowCount(result);
            result.rows.push_back({.id = "wispr:" + *id, .phrase = *phrase});
            continue;
        }
        if (replacement->size() > maximumReplacementBytes) {
            ++result.oversizedReplacements;
            continue;
        }
        if (!isDictionaryText(*replacement)) {
            ++result.invalidRows;
            continue;
        }
        ++result.replacements;
        checkRowCount(result);
        result.rows.push_back({.id = "wispr:" + *id, .phrase = *phrase, .replacement = std::move(replacement)});
    }
    if (closed) closed->validate();
    return result;
}

}  // namespace parlanto::core
