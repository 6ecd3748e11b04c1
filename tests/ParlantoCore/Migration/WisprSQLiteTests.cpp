/*
 * Checks which rows are read from a Wispr Flow database, which files are refused and with what
 * error. There are two ways in: a database in write-ahead-log mode without sidecar files is
 * captured and opened as immutable, so reading leaves nothing behind; for others capture() gives
 * nothing and SQLite reads them under its usual locks. The tests build real files, and some are
 * then altered byte by byte. Exceptions are turned into texts or codes by small helpers so that
 * they can be compared.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "ParlantoCore/Contracts/VoiceError.hpp"
#include "ParlantoCore/Migration/WisprClosedWALSnapshot.hpp"
#include "ParlantoCore/Migration/WisprSQLite.hpp"
#include "ParlantoCore/Migration/WisprSQLiteReadError.hpp"
#include "tests/ParlantoCore/Migration/WisprFixtures.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace parlanto::core {
namespace {

using testing::FixtureRow;
using testing::OpenDatabase;
using testing::writeWisprDatabase;

std::string bytes(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

// Returns an empty text when nothing was thrown, so a missing error shows up as a failed
// comparison with the expected message.
std::string errorText(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

// Returns 0, SQLite's code for success, when nothing was thrown. Exceptions of other types pass
// through and fail the test. SQLite's extended codes carry the primary code in their low byte,
// which is why some callers mask the result with 0xff.
std::int32_t readErrorCode(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const WisprSQLiteReadError& error) {
        return error.code();
    }
    return 0;
}

std::string repeated(const std::string& piece, std::size_t count) {
    std::string text;
    for (std::size_t index = 0; index < count; ++index) text += piece;
    return text;
}

class WisprSQLiteTest : public ::testing::Test {
protected:
    testsupport::TemporaryDirectory folder;
    std::filesystem::path database = folder / "flow.sqlite";
};

TEST_F(WisprSQLiteTest, RowRulesDecideEachRowOnce) {
    // That is 510 code points in 765 bytes. Row 10 passes only if the limit of 255 counts a letter
    // and its accent as one; row 11 has one character more.
    const std::string accented = repeated("e\xCC\x81", 255);  // 255 characters of e + combining acute
    // The 23 rows fall into 1 deleted, 2 snippets, 9 invalid, 1 overlong, 1 oversized and 9
    // accepted.
    writeWisprDatabase(database, {
        {.id = "01", .phrase = "Parlanto"},
        {.id = "02", .phrase = "sg", .replacement = "Sehr geehrte"},
        {.id = "03", .phrase = "weg", .isDeleted = 1, .isSnippet = 1},
        {.id = "04", .phrase = "Gruß", .replacementHtml = "<b>Gruß</b>"},
        {.id = std::nullopt, .phrase = "ohne", .isSnippet = 1},
        {.id = "06", .phrase = "html leer", .replacementHtml = ""},
        {.id = " \n", .phrase = "leer"},
        {.id = "08", .phrase = "   "},
        {.id = "09", .phrase = std::nullopt},
        {.id = "10", .phrase = accented},
        {.id = "11", .phrase = accented + "e"},
        {.id = "12", .phrase = "groß", .replacement = std::string(1'000'000, 'x')},
        {.id = "13", .phrase = "zu groß", .replacement = std::string(1'000'001, 'x')},
        {.id = "14", .phrase = "leer ersetzt", .replacement = ""},
        {.id = " 15 ", .phrase = " Leerzeichen "},
        {.id = "16", .phrase = "Caf\xE9", .replacement = "\xFF"},
        // A replacement is typed into other applications: what acts there instead of reading as text
        // (a carriage return, a line break and a command, an escape, a bidi override) stays behind.
        {.id = "17", .phrase = "und", .replacement = "und\r"},
        {.id = "18", .phrase = "befehl", .replacement = "weiter\n; rm -rf temp\n"},
        {.id = "19", .phrase = "leeren", .replacement = "\x1b[2J"},
        {.id = "20", .phrase = std::string("n\0ull", 5)},
        {.id = "21", .phrase = "r\u202Eück"},
        {.id = "22", .phrase = "Zeile\u2028zwei"},
        {.id = "23", .phrase = "am rechner", .replacement = "\U0001F469\U0001F3FD\u200D\U0001F4BB"},
    });
    const auto before = bytes(database);
    const auto read = WisprSQLite::snapshot(database);

    // Row 03 is both deleted and a snippet and is counted as deleted only.
    EXPECT_EQ(read.deleted, 1);
    // Row 04 is a snippet because of its HTML, while the empty HTML of row 06 makes none. The row
    // without an id is counted here, not as invalid, so the snippet check comes before the check
    // of the id.
    EXPECT_EQ(read.snippets, 2);
    // Rows 07 to 09 have a blank id or no usable phrase; rows 17 to 22 hold control, separator or
    // bidi characters.
    EXPECT_EQ(read.invalidRows, 9);
    EXPECT_EQ(read.overlongPhrases, 1);
    EXPECT_EQ(read.oversizedReplacements, 1);
    // Words are accepted rows without a replacement: 01, 06, 10, 14 and 15.
    EXPECT_EQ(read.words, 5);
    EXPECT_EQ(read.replacements, 4);
    std::vector<std::string> ids;
    for (const auto& row : read.rows) ids.push_back(row.id);
    // The order is that of the ids as text, so the leading space puts " 15 " first; ids are not
    // trimmed. Row 23 shows that the joiner inside an emoji is allowed, unlike the bidi override
    // in row 21.
    EXPECT_EQ(ids, (std::vector<std::string>{"wispr: 15 ", "wispr:01", "wispr:02", "wispr:06", "wispr:10", "wispr:12",
                                             "wispr:14", "wispr:16", "wispr:23"}));
    EXPECT_EQ(read.rows[0].phrase, " Leerzeichen ");
    EXPECT_EQ(read.rows[2].replacement, "Sehr geehrte");
    // An empty replacement is read as absent, which is why row 14 counts as a word.
    EXPECT_EQ(read.rows[6].replacement, std::nullopt);
    // Text that is not UTF-8 is read with replacement characters, as the platform's strings do.
    EXPECT_EQ(read.rows[7].phrase, "Caf\uFFFD");
    EXPECT_EQ(read.rows[7].replacement, "\uFFFD");
    // Reading must not change a byte of the source, nor leave one of SQLite's sidecar files next
    // to it.
    EXPECT_EQ(bytes(database), before);
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        EXPECT_FALSE(std::filesystem::exists(database.string() + suffix)) << suffix;
    }
}

TEST_F(WisprSQLiteTest, OnlyAClosedWriteAheadLogDatabaseIsReadAsImmutable) {
    writeWisprDatabase(database, {{.id = "1", .phrase = "eins"}});
    const auto closed = WisprClosedWALSnapshot::capture(database);
    ASSERT_TRUE(closed);
    EXPECT_TRUE(closed->sqliteURI().starts_with("file://"));
    EXPECT_TRUE(closed->sqliteURI().ends_with("/flow.sqlite?mode=ro&immutable=1"));

    // Symbolic links are resolved; a name that needs escaping stays one name.
    const auto odd = folder / "Wispr #1?.sqlite";
    // Unescaped, "#" would start the fragment of the URI and "?" its query, and SQLite would look
    // for a file with a shorter name.
    std::filesystem::copy_file(database, odd);
    std::filesystem::create_symlink(odd, folder / "link.sqlite");
    const auto linked = WisprClosedWALSnapshot::capture(folder / "link.sqlite");
    ASSERT_TRUE(linked);
    EXPECT_EQ(linked->url(), std::filesystem::canonical(odd));
    EXPECT_TRUE(linked->sqliteURI().ends_with("/Wispr%20%231%3F.sqlite?mode=ro&immutable=1"));
    EXPECT_EQ(WisprSQLite::snapshot(folder / "link.sqlite").words, 1);

    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        const std::filesystem::path sidecar = database.string() + suffix;
        // Its mere presence is enough, whatever it contains. A log may hold commits that the main
        // file lacks, and an immutable read would not see them.
        std::ofstream(sidecar).put('x');
        EXPECT_FALSE(WisprClosedWALSnapshot::capture(database)) << suffix;
        // Removed again so that each suffix is tested alone.
        std::filesystem::remove(sidecar);
    }

    // Read in write-ahead-log mode whatever the write version says, so no sidecar file appears.
    for (const char writeVersion : {'\x01', '\x79'}) {
        const auto patched = folder / "patched.sqlite";
        // The second round copies over the patched file of the first.
        std::filesystem::copy_file(database, patched, std::filesystem::copy_options::overwrite_existing);
        // Byte 18 of the header is the write version and byte 19 the read version, which stays as
        // it was. Opening for both input and output keeps the content; an output stream alone
        // would empty the file.
        std::fstream(patched, std::ios::binary | std::ios::in | std::ios::out).seekp(18).put(writeVersion);
        EXPECT_TRUE(WisprClosedWALSnapshot::capture(patched)) << int(writeVersion);
        EXPECT_EQ(WisprSQLite::snapshot(patched).words, 1);
        EXPECT_FALSE(std::filesystem::exists(patched.string() + "-shm"));
        EXPECT_FALSE(std::filesystem::exists(patched.string() + "-wal"));
    }

    const auto rollback = folder / "rollback.sqlite";
    writeWisprDatabase(rollback, {{.id = "1", .phrase = "eins"}}, false);
    EXPECT_FALSE(WisprClosedWALSnapshot::capture(rollback));
    EXPECT_EQ(WisprSQLite::snapshot(rollback).words, 1);

    const auto shortFile = folder / "short.sqlite";
    // These 15 bytes are far fewer than the 100 of a SQLite header.
    std::ofstream(shortFile) << "SQLite format 3";
    EXPECT_FALSE(WisprClosedWALSnapshot::capture(shortFile));
    EXPECT_EQ(readErrorCode([&] { WisprSQLite::snapshot(shortFile); }) & 0xff, 26);  // not a database

    const auto empty = folder / "empty.sqlite";
    // The braces matter: with round brackets this would declare a variable called empty instead of
    // creating the file. SQLite takes a file of zero bytes for a database without tables, so the
    // complaint is about the schema and not code 26.
    std::ofstream{empty};
    EXPECT_FALSE(WisprClosedWALSnapshot::capture(empty));
    EXPECT_EQ(errorText([&] { WisprSQLite::snapshot(empty); }), "Unbekanntes Wispr-Wörterbuchschema; Import nicht ausgeführt");
}

TEST_F(WisprSQLiteTest, AnOpenDatabaseIsReadThroughItsLocks) {
    writeWisprDatabase(database, {{.id = "1", .phrase = "eins"}});
    // Has to stay open during the read. When the last connection closes, SQLite moves the log into
    // the main file and deletes it.
    OpenDatabase writer(database);
    writer.execute("INSERT INTO Dictionary (id, phrase, isDeleted, isSnippet) VALUES ('2', 'zwei', 0, 0)");
    ASSERT_TRUE(std::filesystem::exists(database.string() + "-wal"));
    EXPECT_FALSE(WisprClosedWALSnapshot::capture(database));
    // The committed row in the log is seen: the read went through SQLite, not the main file alone.
    EXPECT_EQ(WisprSQLite::snapshot(database).words, 2);
}

// validate() repeats the checks of capture() after the fact. A difference is reported as code 5,
// busy, which isTransient() treats as worth another attempt.
TEST_F(WisprSQLiteTest, ChangesAfterCaptureFailValidationAsBusy) {
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"sidecar appears", [&] { std::ofstream(database.string() + "-wal").put('x'); }},
        {"content modified", [&] { std::ofstream(database, std::ios::app).put('x'); }},
        {"file replaced", [&] {
             // The copy has the same bytes, so comparing contents would not reveal this change.
             std::filesystem::copy_file(database, folder / "copy");
             std::filesystem::rename(folder / "copy", database);
         }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        // Clears what the last change left behind, above all the false log, which would keep
        // capture() from succeeding.
        std::filesystem::remove(database.string() + "-wal");
        std::filesystem::remove(database);
        writeWisprDatabase(database, {{.id = "1", .phrase = "eins"}});
        const auto snapshot = WisprClosedWALSnapshot::capture(database);
        ASSERT_TRUE(snapshot);
        // Proves that the failure below comes from the change alone.
        EXPECT_NO_THROW(snapshot->validate());
        change();
        EXPECT_EQ(readErrorCode([&] { snapshot->validate(); }), 5);
    }
}

TEST_F(WisprSQLiteTest, MissingFileTableOrColumnIsRefusedWithItsMessage) {
    // Nothing has created the file yet at this point.
    EXPECT_EQ(errorText([&] { WisprSQLite::snapshot(database); }),
              "Die Wispr-Flow-Datenbank wurde nicht gefunden. Deine bisherigen Einstellungen bleiben erhalten.");

    // Only replacementHtml is missing; one absent column is enough to refuse the table.
    writeWisprDatabase(database, {{.id = "1", .phrase = "eins"}}, true,
                       {"id", "phrase", "replacement", "isDeleted", "isSnippet"});
    EXPECT_EQ(errorText([&] { WisprSQLite::snapshot(database); }), "Unbekanntes Wispr-Wörterbuchschema; Import nicht ausgeführt");

    const auto other = folder / "other.sqlite";
    OpenDatabase(other).execute("CREATE TABLE Notes (id)");
    EXPECT_EQ(errorText([&] { WisprSQLite::snapshot(other); }), "Unbekanntes Wispr-Wörterbuchschema; Import nicht ausgeführt");
}

TEST_F(WisprSQLiteTest, OnlyAStoredTableIsReadAndOnlyUpToWhatCanBeImported) {
    const std::string columns = "id, phrase, replacement, isDeleted, isSnippet, replacementHtml";
    // Counts up without end, so a view built on it can never be read to its last row.
    const std::string endless = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) ";
    // All three answer to the name Dictionary, since SQLite ignores case in names, but none is an
    // ordinary table. The endless view would deliver rows for ever. The silent one never delivers
    // any, so a limit on rows could not stop it. Hence the kind of object has to be checked before
    // reading from it.
    const struct {
        std::string name;
        std::string definition;
    } refused[] = {
        {"endless-view", "CREATE VIEW Dictionary AS " + endless + "SELECT i AS id, 'w' AS phrase, NULL AS replacement, "
                         "0 AS isDeleted, 0 AS isSnippet, NULL AS replacementHtml FROM n"},
        {"silent-view", "CREATE VIEW dictionary AS " + endless + "SELECT i AS id, 'w' AS phrase, NULL AS replacement, "
                        "0 AS isDeleted, 0 AS isSnippet, NULL AS replacementHtml FROM n WHERE i < 0"},
        {"virtual-table", "CREATE VIRTUAL TABLE Dictionary USING fts5(" + columns + ")"},
    };
    for (const auto& [name, definition] : refused) {
        const auto path = folder / (name + ".sqlite");
        OpenDatabase(path).execute(definition);
        EXPECT_EQ(errorText([&] { WisprSQLite::snapshot(path); }), "Unbekanntes Wispr-Wörterbuchschema; Import nicht ausgeführt")
            << name;
    }

    // One importable row more than a settings document holds; deleted rows do not count.
    OpenDatabase(database).execute("CREATE TABLE Dictionary (" + columns + "); INSERT INTO Dictionary " +
                                   "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100011) "
                                   "SELECT i, 'w' || i, NULL, i > 100001, 0, NULL FROM n");
    // Of the 100,011 rows the last ten are marked as deleted, which leaves 100,001, one over the
    // limit.
    EXPECT_EQ(errorText([&] { WisprSQLite::snapshot(database); }), "Das Wispr-Flow-Wörterbuch hat mehr als 100000 Einträge.");
    // One more deletion brings the count to exactly 100,000, which is still accepted.
    OpenDatabase(database).execute("UPDATE Dictionary SET isDeleted = 1 WHERE id = 7");
    EXPECT_EQ(WisprSQLite::snapshot(database).words, 100'000);

    // A read that outlasts its time is interrupted.
    EXPECT_EQ(readErrorCode([&] { WisprSQLite::snapshot(database, std::chrono::milliseconds(0)); }), 9);
}

TEST_F(WisprSQLiteTest, ACellOutsideItsPageIsDamageNotAnotherRow) {
    // The page size has to be set before the first table is created. With 512 bytes the schema
    // fills page one and the small table page two.
    OpenDatabase(database).execute(
        "PRAGMA page_size = 512; CREATE TABLE Dictionary (id, phrase, replacement, isDeleted, isSnippet, replacementHtml); "
        "INSERT INTO Dictionary VALUES (1, 'Korimo', NULL, 0, 0, NULL), (2, 'Direz', NULL, 0, 0, NULL)");
    ASSERT_EQ(WisprSQLite::snapshot(database).words, 2);

    // The table's page is the second; its second cell pointer now points one page beyond the first
    // cell. Masked to the page, it would read the first row again and lose the second.
    auto file = bytes(database);
    constexpr std::size_t page = 512;
    // A leaf page starts with a header of 8 bytes, followed by one two-byte pointer per cell, high
    // byte first. The first pointer is thus at byte 520 and the second at 522.
    constexpr std::size_t cellPointers = page + 8;
    // The casts keep bytes above 0x7f from turning negative before they are combined.
    const auto first = (static_cast<unsigned char>(file[cellPointers]) << 8) | static_cast<unsigned char>(file[cellPointers + 1]);
    // Pointers are offsets within the page. If first were 480, this would be 992, past the end of
    // 512 bytes, and 992 masked with 511 is 480 again.
    const auto outside = first + page;
    file[cellPointers + 2] = static_cast<char>(outside >> 8);
    file[cellPointers + 3] = static_cast<char>(outside & 0xff);
    std::ofstream(database, std::ios::binary | std::ios::trunc) << file;

    // Code 11 is SQLITE_CORRUPT.
    EXPECT_EQ(readErrorCode([&] { WisprSQLite::snapshot(database); }) & 0xff, 11);
}

TEST_F(WisprSQLiteTest, ALockedDatabaseFailsAsBusyWithinTheTimeOut) {
    // In rollback mode the exclusive transaction blocks readers as well. The last check reads the
    // same file while the writer is still connected, so it was the lock and not the open
    // connection that stood in the way.
    writeWisprDatabase(database, {{.id = "1", .phrase = "eins"}}, false);
    OpenDatabase writer(database);
    writer.execute("BEGIN EXCLUSIVE");
    const auto code = readErrorCode([&] { WisprSQLite::snapshot(database); });
    EXPECT_EQ(code & 0xff, 5);
    writer.execute("ROLLBACK");
    EXPECT_EQ(WisprSQLite::snapshot(database).words, 1);
}

TEST(WisprSQLiteReadError, DescriptionsFollowThePrimaryCode) {
    const std::string busy = "Die Wispr-Flow-Datenbank ist noch belegt. Bitte erneut importieren.";
    // The primary code is the remainder by 256: 517 is 2 × 256 + 5 and so busy, 266 is 256 + 10,
    // an input/output error. The text still names the full code. Damage (11) and a file that is no
    // database (26) are not transient, as trying again would not help.
    const struct {
        std::int32_t code;
        std::string text;
        bool transient;
    } cases[] = {
        {5, busy, true},
        {517, busy, true},  // SQLITE_BUSY_SNAPSHOT
        {6, busy, true},
        {8, "Die Wispr-Flow-Datenbank ist vorübergehend nicht lesbar (SQLite-Code 8). Bitte erneut importieren.", true},
        {266, "Die Wispr-Flow-Datenbank ist vorübergehend nicht lesbar (SQLite-Code 266). Bitte erneut importieren.", true},
        {14, "Die Wispr-Flow-Datenbank ist vorübergehend nicht lesbar (SQLite-Code 14). Bitte erneut importieren.", true},
        {15, "Die Wispr-Flow-Datenbank ist vorübergehend nicht lesbar (SQLite-Code 15). Bitte erneut importieren.", true},
        {11, "Die Wispr-Flow-Datenbank konnte nicht vollständig gelesen werden (SQLite-Code 11). Deine bisherigen "
             "Einstellungen bleiben erhalten.", false},
        {26, "Die Wispr-Flow-Datenbank konnte nicht vollständig gelesen werden (SQLite-Code 26). Deine bisherigen "
             "Einstellungen bleiben erhalten.", false},
    };
    for (const auto& item : cases) {
        const WisprSQLiteReadError error(item.code);
        EXPECT_EQ(error.errorDescription(), item.text) << item.code;
        EXPECT_EQ(error.isTransient(), item.transient) << item.code;
    }
}

}  // namespace
}  // namespace parlanto::core
