/*
 * Writes the inputs of an import test: an SQLite file with a Dictionary table, and a JSON settings
 * file. The table is created through one connection and filled through a second one, row by row,
 * with just the columns the caller asked for. A failed open, statement or prepare in these steps
 * surfaces as std::runtime_error.
 */
#include "tests/ParlantoCore/Migration/WisprFixtures.hpp"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include <sqlite3.h>

namespace parlanto::core::testing {

OpenDatabase::OpenDatabase(const std::filesystem::path& path) {
    if (sqlite3_open(path.c_str(), &database_) != SQLITE_OK) throw std::runtime_error("cannot open fixture database");
}

OpenDatabase::~OpenDatabase() { sqlite3_close(database_); }

void OpenDatabase::execute(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(database_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        // Copied before the free, since SQLite owns the message buffer.
        const std::string text = message ? message : "unknown";
        sqlite3_free(message);
        throw std::runtime_error("fixture SQL failed: " + text);
    }
}

void writeWisprDatabase(const std::filesystem::path& path, const std::vector<FixtureRow>& rows, bool wal,
                        const std::vector<std::string>& columns) {
    OpenDatabase database(path);
    // WAL mode is stored in the database file, so the second connection opened below uses it too.
    database.execute(wal ? "PRAGMA journal_mode=WAL" : "PRAGMA journal_mode=DELETE");
    std::string definition;
    for (const auto& column : columns) definition += (definition.empty() ? "" : ", ") + column;
    database.execute("CREATE TABLE Dictionary (" + definition + ")");
    sqlite3* handle = nullptr;
    sqlite3_open(path.c_str(), &handle);
    // Compares whole entries, so a column given with a type, such as "id TEXT", would be created
    // but never filled.
    const auto has = [&](const std::string& name) { return std::find(columns.begin(), columns.end(), name) != columns.end(); };
    for (const auto& row : rows) {
        std::string names;
        std::string marks;
        std::vector<std::optional<std::string>> texts;
        std::vector<int> numbers;
        // Extends names, marks and texts together, so the n-th question mark belongs to texts[n -
        // 1].
        const auto addText = [&](const char* name, const std::optional<std::string>& value) {
            if (!has(name)) return;
            names += (names.empty() ? "" : ", ") + std::string(name);
            marks += marks.empty() ? "?" : ", ?";
            texts.push_back(value);
        };
        addText("id", row.id);
        addText("phrase", row.phrase);
        addText("replacement", row.replacement);
        addText("replacementHtml", row.replacementHtml);
        // Flags go into the SQL as digits and take no parameter number: id, phrase and a zero
        // isDeleted give "(id, phrase, isDeleted) VALUES (?, ?, 0)". The leading comma needs a
        // text column before it.
        for (const auto& [name, value] : {std::pair{"isDeleted", row.isDeleted}, std::pair{"isSnippet", row.isSnippet}}) {
            if (!has(name)) continue;
            names += ", " + std::string(name);
            marks += ", " + std::to_string(value);
        }
        sqlite3_stmt* statement = nullptr;
        const auto sql = "INSERT INTO Dictionary (" + names + ") VALUES (" + marks + ")";
        if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            throw std::runtime_error("fixture insert failed");
        }
        for (std::size_t index = 0; index < texts.size(); ++index) {
            // SQLite numbers parameters from 1.
            const int position = static_cast<int>(index) + 1;
            if (texts[index]) {
                sqlite3_bind_text(statement, position, texts[index]->data(), static_cast<int>(texts[index]->size()),
                                  SQLITE_TRANSIENT);
            } else {
                // An absent value becomes NULL, distinct from an empty text.
                sqlite3_bind_null(statement, position);
            }
        }
        sqlite3_step(statement);
        sqlite3_finalize(statement);
    }
    sqlite3_close(handle);
}

void writeWisprConfig(const std::filesystem::path& path, const nlohmann::json& user) {
    // The nested braces give {"prefs": {"user": ...}}; the temporary stream flushes and closes
    // when the statement ends.
    std::ofstream(path) << nlohmann::json{{"prefs", {{"user", user}}}}.dump(2);
}

}  // namespace parlanto::core::testing
