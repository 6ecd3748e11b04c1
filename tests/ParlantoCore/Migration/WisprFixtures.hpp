#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct sqlite3;

namespace parlanto::core::testing {

// One row of Wispr Flow's `Dictionary` table as a fixture writes it; absent values are NULL.
struct FixtureRow {
    std::optional<std::string> id;
    std::optional<std::string> phrase;
    std::optional<std::string> replacement;
    int isDeleted = 0;
    int isSnippet = 0;
    std::optional<std::string> replacementHtml;
};

// Writes a Wispr Flow database: the table `Dictionary` with the given columns (all six by default)
// and rows, in write-ahead-log mode (closed cleanly, so no sidecar file is left) or in rollback mode.
void writeWisprDatabase(const std::filesystem::path& path, const std::vector<FixtureRow>& rows, bool wal = true,
                        const std::vector<std::string>& columns = {"id", "phrase", "replacement", "isDeleted",
                                                                   "isSnippet", "replacementHtml"});

// An open connection to a fixture database, closed at the end of the scope.
class OpenDatabase {
public:
    explicit OpenDatabase(const std::filesystem::path& path);
    ~OpenDatabase();
    OpenDatabase(const OpenDatabase&) = delete;
    OpenDatabase& operator=(const OpenDatabase&) = delete;

    void execute(const std::string& sql);

private:
    sqlite3* database_ = nullptr;
};

// Wispr Flow's preferences: `user` becomes the object under "prefs" → "user".
void writeWisprConfig(const std::filesystem::path& path, const nlohmann::json& user);

}  // namespace parlanto::core::testing
