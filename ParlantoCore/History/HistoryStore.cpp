/*
 * Keeps dictations in one SQLite table, in a file that is opened on first use and stays open until
 * the store is destroyed or the file goes to the trash. A call takes the mutex, gets the
 * connection from open(), prepares a statement and binds its values. Some calls nest (exportTo
 * runs entries, which runs page), so the mutex has to be a recursive one. New entries are checked
 * strictly, while reading repairs or drops damaged text where it can. SQLite failures reach the
 * caller as one general message.
 */
#include "ParlantoCore/History/HistoryStore.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "ParlantoCore/Contracts/VoiceError.hpp"
#include "ParlantoCore/History/HistoryWords.hpp"
#include "platform/Foundation/CharacterSet.hpp"
#include "platform/Foundation/AtomicFile.hpp"
#include "platform/Foundation/OwnerOnlyFile.hpp"
#include "platform/Workspace/Trash.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"

namespace parlanto::core {

namespace {

using platform::foundation::UUID;

// Limits are in bytes of UTF-8, not characters, and hold for `text` and `original` separately.
constexpr std::size_t maximumTextBytes = 4'194'304;
constexpr std::size_t maximumAppBytes = 512;
constexpr int maximumPage = 500;

// Runs inside the transaction that open() begins, hence the COMMIT at its end. The version number
// is set in the same transaction, so a failure leaves version 0 and the next open tries again.
const char* const schema =
    "CREATE TABLE dictations (\n"
    "id TEXT PRIMARY KEY NOT NULL, created REAL NOT NULL,\n"
    "text TEXT NOT NULL, original TEXT NOT NULL, duration REAL NOT NULL,\n"
    "style TEXT NOT NULL, bundle TEXT, app_name TEXT,\n"
    "fallback INTEGER NOT NULL, complete INTEGER NOT NULL, delivery TEXT NOT NULL,\n"
    "favorite INTEGER NOT NULL DEFAULT 0, deleted REAL, words INTEGER NOT NULL,\n"
    "search_text TEXT NOT NULL);\n"
    "CREATE INDEX history_date ON dictations(deleted, created DESC, id DESC);\n"
    "CREATE INDEX history_favorite ON dictations(favorite, deleted, created DESC);\n"
    "PRAGMA user_version=1;\n"
    "COMMIT;";

VoiceError historyError() {
    return VoiceError::message(
        "Der lokale Textverlauf konnte nicht gelesen oder gespeichert werden. Deine Aufnahme bleibt davon unabhängig.");
}

// A prepared statement, finalized on every path.
class Statement {
public:
    // Takes over the statement. Copying is deleted because two owners would finalize it twice. The
    // conversion below lends the pointer to SQLite calls without giving it away.
    explicit Statement(sqlite3_stmt* statement) : statement_(statement) {}
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    operator sqlite3_stmt*() const { return statement_; }

private:
    sqlite3_stmt* statement_;
};

void check(int result) {
    if (result != SQLITE_OK) throw historyError();
}

// SQLITE_TRANSIENT makes SQLite copy the bytes, so temporaries such as an ID's text may be passed.
// The explicit length keeps text with a zero byte whole.
void bindText(sqlite3_stmt* statement, int index, const std::string& text) {
    check(sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
}

void bindOptionalText(sqlite3_stmt* statement, int index, const std::optional<std::string>& text) {
    if (text) bindText(statement, index, *text);
    else check(sqlite3_bind_null(statement, index));
}

void bindOptionalDouble(sqlite3_stmt* statement, int index, std::optional<double> number) {
    if (number) check(sqlite3_bind_double(statement, index, *number));
    else check(sqlite3_bind_null(statement, index));
}

// SQLite numbers parameters from 1, so texts[0] goes to parameter 1.
void bindTexts(const std::vector<std::string>& texts, sqlite3_stmt* statement) {
    for (std::size_t i = 0; i < texts.size(); ++i) bindText(statement, static_cast<int>(i + 1), texts[i]);
}

void execute(const char* sql, sqlite3* connection) { check(sqlite3_exec(connection, sql, nullptr, nullptr, nullptr)); }

std::optional<std::string> columnText(sqlite3_stmt* statement, int column) {
    // The type is asked first because it is no longer defined once sqlite3_column_text has
    // converted the value. The byte count comes after that call, so it measures the UTF-8 form.
    if (sqlite3_column_type(statement, column) == SQLITE_NULL) return std::nullopt;
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    if (bytes == nullptr) return std::nullopt;
    return std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
}

// Text that another program wrote may hold bytes that are not UTF-8: they read as U+FFFD.
std::optional<std::string> columnRepairedText(sqlite3_stmt* statement, int column) {
    auto text = columnText(statement, column);
    if (text) *text = platform::foundation::repairedUTF8(*text);
    return text;
}

// Nothing for NULL and for text that is not valid UTF-8.
std::optional<std::string> columnValidText(sqlite3_stmt* statement, int column) {
    auto text = columnText(statement, column);
    if (text && !platform::foundation::isValidUTF8(*text)) return std::nullopt;
    return text;
}

// The shortest decimal text that reads back as the same double; whole numbers end in ".0".
std::string shortestDecimal(double value) {
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    std::string text(buffer, end);
    // 5 is written as "5" and becomes "5.0", while 0.1 and 1e+22 stay as they are. The letters n
    // and i keep "inf" and "nan" from getting the ending.
    if (text.find_first_of(".eEni") == std::string::npos) text += ".0";
    return text;
}

// Makes LIKE take its wildcards literally: 50%_a becomes %50\%\_a%. Going byte by byte is fine in
// UTF-8, since the three escaped characters do not occur inside a longer sequence.
std::string likePattern(const std::string& folded) {
    std::string escaped;
    for (char c : folded) {
        if (c == '\\' || c == '%' || c == '_') escaped += '\\';
        escaped += c;
    }
    return "%" + escaped + "%";
}

// The WHERE clause of a filter and the texts bound to its parameters.
std::pair<std::string, std::vector<std::string>> predicate(const HistoryFilter& filter) {
    // The clause is put together from fixed text alone; what the user typed travels in the values.
    // Their order must follow the order of the question marks.
    std::string clause = filter.trash ? "deleted IS NOT NULL" : "deleted IS NULL";
    std::vector<std::string> values;
    if (filter.favoritesOnly) clause += " AND favorite=1";
    if (filter.since) {
        // The date is bound as text like the search pattern, so one list of strings serves both;
        // the cast makes it a number again.
        clause += " AND created>=CAST(? AS REAL)";
        values.push_back(shortestDecimal(*filter.since));
    }
    const std::string query = foldedSearch(filter.search);
    if (!query.empty()) {
        clause += " AND search_text LIKE ? ESCAPE '\\'";
        values.push_back(likePattern(query));
    }
    return {clause, values};
}

// Column numbers follow the SELECT in page() and must change with it. A row whose ID, style or
// delivery cannot be read throws and so fails the whole page, while an app field that is not valid
// UTF-8 just reads as absent.
HistoryEntry entry(sqlite3_stmt* statement) {
    const auto idText = columnText(statement, 0);
    const auto id = idText ? UUID::fromString(*idText) : std::nullopt;
    const auto text = columnRepairedText(statement, 2);
    const auto original = columnRepairedText(statement, 3);
    const auto styleText = columnText(statement, 5);
    const auto style = styleText ? textStyle(*styleText) : std::nullopt;
    const auto deliveryText = columnText(statement, 10);
    const auto delivery = deliveryText ? deliveryStatus(*deliveryText) : std::nullopt;
    if (!id || !text || !original || !style || !delivery) throw historyError();
    // A duration that could not have been stored here reads as none.
    const double duration = sqlite3_column_double(statement, 4);
    const DictationResult result{*id, *text, *original, sqlite3_column_int(statement, 8) != 0,
                                 std::isfinite(duration) && duration >= 0 ? duration : 0,
                                 sqlite3_column_int(statement, 9) != 0};
    std::optional<double> deletedAt;
    // SQLite returns 0 for NULL when asked for a double, which would look like a deletion in 1970.
    if (sqlite3_column_type(statement, 12) != SQLITE_NULL) deletedAt = sqlite3_column_double(statement, 12);
    return HistoryEntry(result, sqlite3_column_double(statement, 1), *style, columnValidText(statement, 6),
                        columnValidText(statement, 7), *delivery, sqlite3_column_int(statement, 11) != 0, deletedAt);
}

bool isValidAppText(const std::optional<std::string>& text) {
    return !text || (text->size() <= maximumAppBytes && platform::foundation::isValidUTF8(*text));
}

void checkPlausible(std::optional<double> date) {
    if (date && !HistoryEntry::isPlausibleDate(*date)) throw historyError();
}

// `text` needs something other than white space, but `original` may be empty; wordCount then
// counts `text`. A NaN duration or date is refused too.
void checkInsertable(const HistoryEntry& entry) {
    using platform::foundation::isValidUTF8;
    const bool valid = std::isfinite(entry.duration) && entry.duration >= 0 &&
                       !platform::foundation::trimmingWhitespaceAndNewlines(entry.text).empty() &&
                       entry.text.size() <= maximumTextBytes && entry.original.size() <= maximumTextBytes &&
                       isValidUTF8(entry.text) && isValidUTF8(entry.original) && isValidAppText(entry.appBundleID) &&
                       isValidAppText(entry.appName);
    if (!valid) throw historyError();
    checkPlausible(entry.createdAt);
    checkPlausible(entry.deletedAt);
}

}  // namespace

HistoryStore::HistoryStore(std::filesystem::path url) : url_(std::move(url)) {}

HistoryStore::~HistoryStore() {
    if (database_ != nullptr) sqlite3_close(database_);
}

// Callers hold the mutex. The owner is checked before anything is created, and the file is created
// before SQLite opens it, so SQLite finds it in place. `database_` is set last: after a failure it
// stays null and the next call starts over.
sqlite3* HistoryStore::open() {
    if (database_ != nullptr) return database_;
    if (platform::foundation::OwnerOnlyFile::belongsToAnotherUser(url_)) {
        throw VoiceError::message("Der Textverlauf gehört einem anderen Benutzer und wird nicht geöffnet.");
    }
    if (url_.has_parent_path()) platform::foundation::OwnerOnlyFile::createFolder(url_.parent_path());
    try {
        platform::foundation::OwnerOnlyFile::create(url_);
    } catch (const std::filesystem::filesystem_error&) {
        throw historyError();
    }
    sqlite3* connection = nullptr;
    if (sqlite3_open_v2(url_.c_str(), &connection, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK ||
        connection == nullptr) {
        // SQLite can hand out a connection even when opening fails, and that one must be closed
        // too.
        if (connection != nullptr) sqlite3_close(connection);
        throw historyError();
    }
    // Waits up to two seconds for a lock held by another connection before a call fails as busy.
    sqlite3_busy_timeout(connection, 2000);
    try {
        std::int64_t version = 0;
        {
            // The inner block finalizes this statement before the schema runs and before the
            // handler below closes the connection; sqlite3_close refuses while a statement is
            // open.
            Statement statement(prepare("PRAGMA user_version", connection));
            if (sqlite3_step(statement) != SQLITE_ROW) throw historyError();
            version = sqlite3_column_int64(statement, 0);
        }
        // Tested before the first write to the database, so a file of a later version keeps its
        // content.
        if (version >= 2)
            throw VoiceError::message("Der Verlauf stammt aus einer neueren App-Version. Die Datei bleibt unverändert.");
        if (version == 0) {
            // Takes the write lock at once instead of at the first CREATE. If the schema stops
            // halfway, its COMMIT has not run and the ROLLBACK ends the transaction.
            execute("BEGIN IMMEDIATE", connection);
            if (sqlite3_exec(connection, schema, nullptr, nullptr, nullptr) != SQLITE_OK) {
                sqlite3_exec(connection, "ROLLBACK", nullptr, nullptr, nullptr);
                throw historyError();
            }
        }
    } catch (...) {
        sqlite3_close(connection);
        throw;
    }
    database_ = connection;
    return database_;
}

// The caller owns the result and wraps it in a Statement. SQLite reports success with a null
// statement for SQL that holds no command, so both are tested.
sqlite3_stmt* HistoryStore::prepare(const std::string& sql, sqlite3* connection) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(connection, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK || statement == nullptr) {
        sqlite3_finalize(statement);
        throw historyError();
    }
    return statement;
}

// Returns false when the ID is already stored: OR IGNORE leaves the existing row as it was and the
// change count is 0. The numbers of the bound parameters follow the column list of the INSERT.
bool HistoryStore::insert(const HistoryEntry& entry) {
    std::lock_guard lock(mutex_);
    checkInsertable(entry);
    sqlite3* connection = open();
    Statement statement(prepare(
        "INSERT OR IGNORE INTO dictations "
        "(id,created,text,original,duration,style,bundle,app_name,fallback,complete,delivery,favorite,deleted,words,search_text) "
        "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
        connection));
    bindText(statement, 1, entry.id.uuidString());
    check(sqlite3_bind_double(statement, 2, entry.createdAt));
    bindText(statement, 3, entry.text);
    bindText(statement, 4, entry.original);
    check(sqlite3_bind_double(statement, 5, entry.duration));
    bindText(statement, 6, rawValue(entry.style));
    bindOptionalText(statement, 7, entry.appBundleID);
    bindOptionalText(statement, 8, entry.appName);
    check(sqlite3_bind_int(statement, 9, entry.usedFallback ? 1 : 0));
    check(sqlite3_bind_int(statement, 10, entry.isComplete ? 1 : 0));
    bindText(statement, 11, rawValue(entry.delivery));
    check(sqlite3_bind_int(statement, 12, entry.favorite ? 1 : 0));
    bindOptionalDouble(statement, 13, entry.deletedAt);
    // Counted once here, so statistics() can add up words without reading the texts.
    check(sqlite3_bind_int64(statement, 14, entry.wordCount()));
    // Stored already folded, matching what foldedSearch does to a query. A change to the folding
    // would not reach rows saved earlier.
    bindText(statement, 15, HistoryWords::searchKey(entry.text + "\n" + entry.original));
    if (sqlite3_step(statement) != SQLITE_DONE) throw historyError();
    return sqlite3_changes(connection) > 0;
}

HistoryPage HistoryStore::page(const HistoryFilter& filter, int limit, std::int64_t offset) {
    std::lock_guard lock(mutex_);
    sqlite3* connection = open();
    const auto [clause, values] = predicate(filter);
    HistoryPage page;
    {
        // Shares clause and values with the query for the rows, so the total covers all matches
        // whatever the limit and offset.
        Statement count(prepare("SELECT COUNT(*) FROM dictations WHERE " + clause, connection));
        bindTexts(values, count);
        if (sqlite3_step(count) != SQLITE_ROW) throw historyError();
        page.total = sqlite3_column_int64(count, 0);
    }
    // Ordering by ID after the date gives entries of the same moment a fixed place; otherwise one
    // could show up on two pages or on none.
    Statement rows(prepare("SELECT id,created,text,original,duration,style,bundle,app_name,fallback,complete,delivery,"
                           "favorite,deleted FROM dictations WHERE " +
                               clause + " ORDER BY created DESC,id DESC LIMIT ? OFFSET ?",
                           connection));
    bindTexts(values, rows);
    // Limit and offset come after the filter's values: with two of those they are parameters 3 and
    // 4.
    const int next = static_cast<int>(values.size()) + 1;
    // A limit of 0 becomes 1 and one of 9999 becomes 500; a negative offset starts at 0.
    check(sqlite3_bind_int(rows, next, std::clamp(limit, 1, maximumPage)));
    check(sqlite3_bind_int64(rows, next + 1, std::max<std::int64_t>(offset, 0)));
    for (;;) {
        const int result = sqlite3_step(rows);
        if (result == SQLITE_DONE) break;
        if (result != SQLITE_ROW) throw historyError();
        page.entries.push_back(entry(rows));
    }
    return page;
}

HistoryStatistics HistoryStore::statistics(std::optional<double> since, double now,
                                           const platform::foundation::Calendar& calendar) {
    std::lock_guard lock(mutex_);
    sqlite3* connection = open();
    // Leaves out the trash and incomplete dictations. Rows without a bundle get the empty ID and
    // therefore share one group in the result.
    Statement statement(prepare(std::string("SELECT created,words,duration,bundle,app_name FROM dictations "
                                            "WHERE deleted IS NULL AND complete=1") +
                                    (since ? " AND created>=?" : ""),
                                connection));
    if (since) check(sqlite3_bind_double(statement, 1, *since));
    std::vector<HistoryUsage> usages;
    for (;;) {
        const int result = sqlite3_step(statement);
        if (result == SQLITE_DONE) break;
        if (result != SQLITE_ROW) throw historyError();
        usages.push_back(HistoryUsage{sqlite3_column_double(statement, 0), sqlite3_column_int64(statement, 1),
                                      sqlite3_column_double(statement, 2), columnText(statement, 3).value_or(""),
                                      columnText(statement, 4).value_or("Andere Apps")});
    }
    return HistoryStatistics::calculate(usages, now, calendar);
}

// The SQL must take the value as its first parameter and the ID as its second. An empty number is
// bound as NULL. An ID that matches no row changes nothing and raises no error.
void HistoryStore::update(const std::string& sql, std::optional<double> number, const UUID& id) {
    std::lock_guard lock(mutex_);
    Statement statement(prepare(sql, open()));
    bindOptionalDouble(statement, 1, number);
    bindText(statement, 2, id.uuidString());
    if (sqlite3_step(statement) != SQLITE_DONE) throw historyError();
}

void HistoryStore::setFavorite(const UUID& id, bool favorite) {
    // The column has integer affinity, so 1.0 is stored as 1 and the filter's favorite=1 finds it.
    update("UPDATE dictations SET favorite=? WHERE id=?", favorite ? 1.0 : 0.0, id);
}

// No date means NULL, which takes the entry out of the trash again.
void HistoryStore::setDeleted(const UUID& id, std::optional<double> at) {
    checkPlausible(at);
    update("UPDATE dictations SET deleted=? WHERE id=?", at, id);
}

// Reads page by page, since page() returns at most 500 entries. For 1200 entries the offsets are
// 0, 500 and 1000, and 1000 + 500 >= 1200 ends the loop. The lock is taken per page, so a caller
// that needs one consistent state holds it around the call, as exportTo does.
std::vector<HistoryEntry> HistoryStore::entries(bool trash) {
    const HistoryFilter filter{"", std::nullopt, false, trash};
    std::vector<HistoryEntry> all;
    for (std::int64_t offset = 0;; offset += maximumPage) {
        HistoryPage next = page(filter, maximumPage, offset);
        if (next.entries.empty()) break;
        all.insert(all.end(), next.entries.begin(), next.entries.end());
        if (offset + maximumPage >= next.total) break;
    }
    return all;
}

void HistoryStore::exportTo(const std::filesystem::path& url, bool includingTrash) {
    std::lock_guard lock(mutex_);
    std::vector<HistoryEntry> all = entries(false);
    if (includingTrash) {
        // Trashed entries follow all the others instead of being merged by date; their `deletedAt`
        // key tells them apart.
        std::vector<HistoryEntry> trashed = entries(true);
        all.insert(all.end(), trashed.begin(), trashed.end());
    }
    // nlohmann::json reads a list of pairs that begin with a string as an object; the entries are
    // converted by their to_json.
    const nlohmann::json document{{"version", 1}, {"entries", all}};
    // Texts of a history file written elsewhere may hold bytes that are not UTF-8.
    platform::foundation::AtomicFile::write(url, document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace), 0600);
}

// The connection is closed first, or later writes would follow the moved file. If SQLite refuses
// to close, the store keeps its connection and the file stays put. After a move, the next call
// that needs the database creates a fresh, empty one at the same path. Without a file there is
// nothing to move and no path is returned.
std::optional<std::filesystem::path> HistoryStore::moveToTrash() {
    std::lock_guard lock(mutex_);
    if (database_ != nullptr) {
        if (sqlite3_close(database_) != SQLITE_OK) throw historyError();
        database_ = nullptr;
    }
    if (!std::filesystem::exists(url_)) return std::nullopt;
    return platform::workspace::Trash::moveToTrash(url_);
}

}  // namespace parlanto::core
