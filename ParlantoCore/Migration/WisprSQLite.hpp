#pragma once

#include <chrono>
#include <filesystem>
#include <vector>

#include "ParlantoCore/Migration/WisprRow.hpp"

namespace parlanto::core {

// One read of the table `Dictionary` of Wispr Flow's database, counted row by row. The database is
// never written: a closed one is opened immutable, an open one read-only under SQLite's locks, and
// the read happens in one transaction that is rolled back.
struct WisprSQLite {
    int words = 0;
    int replacements = 0;
    int deleted = 0;
    int snippets = 0;
    // Rows without a usable identifier or phrase, or whose phrase or replacement holds more than text
    // (`isDictionaryText`).
    int invalidRows = 0;
    // Phrases longer than 255 user-perceived characters.
    int overlongPhrases = 0;
    // Replacements larger than 1,000,000 bytes.
    int oversizedReplacements = 0;
    // The importable rows in identifier order.
    std::vector<WisprRow> rows;

    // Throws `VoiceError` when there is no file, `Dictionary` is not a stored table with the required
    // columns, or it holds more rows than can be imported; `WisprSQLiteReadError` when SQLite fails,
    // the read takes longer than `timeLimit` (interrupted) or a closed database changes during the
    // read; and the file system's error when the file cannot be inspected.
    static WisprSQLite snapshot(const std::filesystem::path& url,
                                std::chrono::milliseconds timeLimit = std::chrono::seconds(10));
};

}  // namespace parlanto::core
