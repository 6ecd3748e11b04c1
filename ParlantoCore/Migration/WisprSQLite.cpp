#include "ParlantoCore/Migration/WisprSQLite.hpp"

#include <set>
#include <string>

#include <sqlite3.h>
#include <unicode/utf8.h>

#include "ParlantoCore/Contracts/VoiceError.hpp"
#include "ParlantoCore/Migration/WisprClosedWALSnapshot.hpp"
#include "ParlantoCore/Migration/WisprSQLiteReadError.hpp"
#include "platform/Foundation/CharacterSet.hpp"
#include "platform/Foundation/Graphemes.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"

namespace parlanto::core {
namespace {

using platform::foundation::trimmingWhitespaceAndNewlines;

constexpr std::size_t maximumPhraseCharacters = 255;
constexpr std::size_t maximumReplacementBytes = 1'000'000;

// The open connection and statement of one read, rolled back and closed on every way out.
class Reading {
public:
    ~Reading() {
        if (statement_) sqlite3_finalize(statement_);
        if (began_) sqlite3_exec(database_, "ROLLBACK", nullptr, nullptr, nullptr);
        if (database_) sqlite3_close(database_);
    }

    void open(const std::string& name, int flags) {
        const int result = sqlite3_open_v2(name.c_str(), &database_, flags, nullptr);
        if (result != SQLITE_OK) throw WisprSQLiteReadError(database_ ? sqlite3_extended_errcode(database_) : result);
        sqlite3_busy_timeout(database_, 350);
        if (sqlite3_exec(database_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) fail();
        began_ = true;
    }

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
        const auto* value = sqlite3_column_text(statement_, column);
        if (value == nullptr) return std::nullopt;
        std::string bytes(reinterpret_cast<const char*>(value), static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
        if (platform::foundation::isValidUTF8(bytes)) return bytes;
        std::string repaired;
        for (const char32_t scalar : platform::foundation::unicodeScalars(bytes)) {
            char encoded[U8_MAX_LENGTH];
            std::int32_t length = 0;
            U8_APPEND_UNSAFE(encoded, length, scalar);
            repaired.append(encoded, static_cast<std::size_t>(length));
        }
        return repaired;
    }

    int integer(int column) const { return sqlite3_column_int(statement_, column); }

private:
    [[noreturn]] void fail() const { throw WisprSQLiteReadError(sqlite3_extended_errcode(database_)); }

    sqlite3* database_ = nullptr;
    sqlite3_stmt* statement_ = nullptr;
    bool began_ = false;
};

bool isBlank(const std::optional<std::string>& text) {
    return !text || trimmingWhitespaceAndNewlines(*text).empty();
}

}  // namespace

WisprSQLite WisprSQLite::snapshot(const std::filesystem::path& url) {
    std::error_code error;
    if (!std::filesystem::exists(url, error)) {
        throw VoiceError::message(
            "Die Wispr-Flow-Datenbank wurde nicht gefunden. Deine bisherigen Einstellungen bleiben erhalten.");
    }
    const auto closed = WisprClosedWALSnapshot::capture(url);
    Reading reading;
    if (closed) {
        reading.open(closed->sqliteURI(), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
    } else {
        reading.open(url.string(), SQLITE_OPEN_READONLY);
    }

    reading.prepare("PRAGMA table_info(Dictionary)");
    std::set<std::string> columns;
    while (reading.step()) {
        if (const auto name = reading.text(1)) columns.insert(*name);
    }
    for (const char* required : {"id", "phrase", "replacement", "isDeleted", "isSnippet", "replacementHtml"}) {
        if (!columns.contains(required)) {
            throw VoiceError::message("Unbekanntes Wispr-Wörterbuchschema; Import nicht ausgeführt");
        }
    }

    WisprSQLite result;
    reading.prepare("SELECT id, phrase, replacement, isDeleted, isSnippet, replacementHtml FROM Dictionary ORDER BY id");
    while (reading.step()) {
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
        if (isBlank(id) || isBlank(phrase)) {
            ++result.invalidRows;
            continue;
        }
        if (platform::foundation::graphemeCount(*phrase) > maximumPhraseCharacters) {
            ++result.overlongPhrases;
            continue;
        }
        auto replacement = reading.text(2);
        if (!replacement || replacement->empty()) {
            ++result.words;
            result.rows.push_back({.id = "wispr:" + *id, .phrase = *phrase});
            continue;
        }
        if (replacement->size() > maximumReplacementBytes) {
            ++result.oversizedReplacements;
            continue;
        }
        ++result.replacements;
        result.rows.push_back({.id = "wispr:" + *id, .phrase = *phrase, .replacement = std::move(replacement)});
    }
    if (closed) closed->validate();
    return result;
}

}  // namespace parlanto::core
