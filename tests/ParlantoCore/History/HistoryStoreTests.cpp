/*
 * Runs `HistoryStore` against real SQLite files in a sandboxed home and checks both its results
 * and the traces it leaves on disk: permissions, schema version, exports and trash. The store
 * opens its database at the first operation, not in the constructor, so a test can prepare or
 * damage the file beforehand. Where the store itself would refuse a state, the tests write it
 * through a separate SQLite connection. Failures are compared by the exact German message of the
 * `VoiceError`.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ParlantoCore/Contracts/VoiceError.hpp"
#include "ParlantoCore/History/HistoryStore.hpp"
#include "tests/support/SandboxedHome.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace parlanto::core {
namespace {

const std::string generalError =
    "Der lokale Textverlauf konnte nicht gelesen oder gespeichert werden. Deine Aufnahme bleibt davon unabhängig.";
const std::string newerError = "Der Verlauf stammt aus einer neueren App-Version. Die Datei bleibt unverändert.";

// Each call gets a new id. An empty `original` means that the words of `text` are the ones
// counted. The entry is complete and has an app, so tests change only the field they are about.
HistoryEntry makeEntry(std::string text, double createdAt, std::string original = "") {
    return HistoryEntry(DictationResult{{}, std::move(text), std::move(original), false, 2, true}, createdAt,
                        TextStyle::email, "org.example.mail", "Mail", DeliveryStatus::uncertain, false, std::nullopt);
}

// Binary, so that a comparison before and after an operation covers the exact bytes. A file that
// cannot be opened gives an empty string.
std::string contents(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

// Keeps only the permission bits. If `stat` fails, the zeroed struct gives 0, which matches none
// of the expected modes.
unsigned permissions(const std::filesystem::path& path) {
    struct stat info{};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

// An empty string means that nothing was thrown. Exceptions other than `VoiceError` pass through
// and fail the test.
std::string messageOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const VoiceError& error) {
        return error.text();
    }
    return "";
}

void writeUserVersion(const std::filesystem::path& path, int version, bool withTable = false) {
    sqlite3* database = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &database), SQLITE_OK);
    if (withTable) sqlite3_exec(database, "CREATE TABLE dictations (id TEXT);", nullptr, nullptr, nullptr);
    sqlite3_exec(database, ("PRAGMA user_version=" + std::to_string(version)).c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(database);
}

// The order of the members matters: `url` is built from `home`, and `store` from `url`. In
// reverse, the store is destroyed before the sandbox it works in.
class HistoryStoreTest : public ::testing::Test {
protected:
    testsupport::SandboxedHome home;
    std::filesystem::path url = home.dataHome() / "Parlanto" / "history.sqlite";
    HistoryStore store{url};
};

// The folder starts open to everyone and must be 0700 after the first operation. The second part
// needs root: `other` has not opened the file yet when its owner changes, so its first operation
// meets the foreign owner. The inner catch checks the message and rethrows, so that `EXPECT_THROW`
// still sees the exception.
TEST_F(HistoryStoreTest, KeepsItsFolderToItsUserAndOpensNoDatabaseOfAnother) {
    std::filesystem::create_directories(url.parent_path());
    std::filesystem::permissions(url.parent_path(), std::filesystem::perms::all);
    EXPECT_EQ(store.page({}, 10, 0).total, 0);
    EXPECT_EQ(permissions(url.parent_path()), 0700u);

    if (::geteuid() != 0) GTEST_SKIP() << "handing the file to another user needs root";
    HistoryStore other(url);
    ASSERT_EQ(::chown(url.c_str(), 65534, 65534), 0);
    EXPECT_THROW(
        {
            try {
                other.page({}, 10, 0);
            } catch (const VoiceError& error) {
                EXPECT_STREQ(error.what(), "Der Textverlauf gehört einem anderen Benutzer und wird nicht geöffnet.");
                throw;
            }
        },
        VoiceError);
}

// Even a mere read creates the database, with mode 0600, schema version 1 and all three named
// schema objects.
TEST_F(HistoryStoreTest, FirstOperationCreatesAnOwnerOnlyDatabase) {
    EXPECT_EQ(store.page({}, 10, 0).total, 0);
    EXPECT_EQ(permissions(url), 0600u);
    sqlite3* database = nullptr;
    ASSERT_EQ(sqlite3_open(url.c_str(), &database), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    // Two subselects give one row: the version in column 0 and the number of schema objects found
    // in column 1.
    sqlite3_prepare_v2(database,
                       "SELECT (SELECT user_version FROM pragma_user_version),"
                       "(SELECT COUNT(*) FROM sqlite_master WHERE name IN ('dictations','history_date','history_favorite'))",
                       -1, &statement, nullptr);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(statement, 0), 1);
    EXPECT_EQ(sqlite3_column_int(statement, 1), 3);
    sqlite3_finalize(statement);
    sqlite3_close(database);
}

// Version 2 is one above the version the store writes. The second attempt uses the same store
// object, so a refused opening must not leave it in a state where the next insert gets through.
TEST_F(HistoryStoreTest, NewerDatabaseIsRefusedAndLeftUntouched) {
    std::filesystem::create_directories(url.parent_path());
    writeUserVersion(url, 2);
    ::chmod(url.c_str(), 0644);
    const std::string before = contents(url);
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_EQ(messageOf([&] { store.insert(makeEntry("Hallo", 1)); }), newerError);
    EXPECT_EQ(contents(url), before);
}

// Only a higher version counts as newer: with -1 the stored row is still read. Version 0 stands
// for a database not yet set up, so a `dictations` table already in it is reported as a general
// error.
TEST(HistoryStoreVersions, NegativeVersionIsUsedAndAStrayTableIsAnError) {
    testsupport::SandboxedHome home;
    const auto path = home.dataHome() / "history.sqlite";
    // The temporary store ends with this statement, so none is alive while `writeUserVersion`
    // changes the file.
    HistoryStore(path).insert(makeEntry("Hallo", 1));
    writeUserVersion(path, -1);
    EXPECT_EQ(HistoryStore(path).page({}, 10, 0).total, 1);

    const auto stray = home.dataHome() / "stray.sqlite";
    writeUserVersion(stray, 0, true);
    HistoryStore store(stray);
    EXPECT_EQ(messageOf([&] { store.page({}, 10, 0); }), generalError);
}

// Every refused entry has a single fault, and the file must not exist after all of them, which
// shows that the checks run before the database is opened. The accepted entry at the end sits on
// the limits: 4,194,304 bytes of text and a 512-byte app name pass, one byte more does not.
TEST_F(HistoryStoreTest, InsertChecksEntriesBeforeTouchingTheFile) {
    std::vector<HistoryEntry> refused;
    refused.push_back(makeEntry(" \n\t", 1));
    HistoryEntry negative = makeEntry("a", 1);
    negative.duration = -1;
    refused.push_back(negative);
    negative.duration = std::numeric_limits<double>::infinity();
    refused.push_back(negative);
    negative.duration = std::nan("");
    refused.push_back(negative);
    refused.push_back(makeEntry(std::string(4'194'305, 'a'), 1));
    refused.push_back(makeEntry("a", 1, std::string(4'194'305, 'a')));
    HistoryEntry app = makeEntry("a", 1);
    app.appBundleID = std::string(513, 'a');
    refused.push_back(app);
    app = makeEntry("a", 1);
    app.appName = std::string(513, 'a');
    refused.push_back(app);
    app = makeEntry("a", 1);
    // Three kinds of invalid UTF-8 follow: a byte that never occurs in it, a lead byte without its
    // continuation, and an encoded surrogate.
    app.appName = "Mail\xff";
    refused.push_back(app);
    refused.push_back(makeEntry("kaputt \xc3", 1));
    refused.push_back(makeEntry("a", 1, "\xed\xa0\x80"));
    // Each date is tried as creation and as deletion time. -1e19 is finite but below the smallest
    // 64-bit integer, about -9.2e18, so a check for finite values alone would let it through.
    for (const double date : {1e300, -1e19, std::nan(""), std::numeric_limits<double>::infinity()}) {
        refused.push_back(makeEntry("a", date));
        HistoryEntry deleted = makeEntry("a", 1);
        deleted.deletedAt = date;
        refused.push_back(deleted);
    }
    for (const auto& entry : refused) EXPECT_EQ(messageOf([&] { store.insert(entry); }), generalError);
    EXPECT_FALSE(std::filesystem::exists(url));

    HistoryEntry zero = makeEntry(std::string(4'194'304, 'a'), 1);
    // Negative zero compares equal to zero, so it does not count as a negative duration.
    zero.duration = -0.0;
    zero.appName = std::string(512, 'a');
    EXPECT_TRUE(store.insert(zero));
}

// A second insert with a known id returns false and changes nothing; it neither throws nor updates
// the row.
TEST_F(HistoryStoreTest, DuplicateIdsKeepTheStoredRow) {
    HistoryEntry entry = makeEntry("erste Fassung", 10);
    EXPECT_TRUE(store.insert(entry));
    HistoryEntry changed = entry;
    changed.text = "zweite Fassung";
    EXPECT_FALSE(store.insert(changed));
    const auto page = store.page({}, 10, 0);
    ASSERT_EQ(page.entries.size(), 1u);
    EXPECT_EQ(page.entries[0], entry);
}

// A folder in memory where the machine has one: there, five hundred commits, each synchronised to
// the disk, take no seconds on a busy machine.
std::filesystem::path memoryFolder() {
    // With the error code, a missing `/dev/shm` gives false instead of an exception.
    std::error_code error;
    return std::filesystem::is_directory("/dev/shm", error) ? std::filesystem::path("/dev/shm")
                                                             : std::filesystem::temp_directory_path();
}

// 503 entries at times 1000 to 1502 and two at 5000 make 505. Limit 0 is raised to 1 and offset -5
// to 0, while a limit of 10,000 is cut to 500. Offset 502 leaves 505 - 502 = 3 entries, the last
// being the oldest.
TEST_F(HistoryStoreTest, PagesAreNewestFirstWithClampedLimits) {
    const testsupport::TemporaryDirectory folder(memoryFolder());
    // Hides the fixture's store, which this test does not use.
    HistoryStore store(folder / "Parlanto" / "history.sqlite");
    std::vector<HistoryEntry> entries;
    for (int i = 0; i < 503; ++i) entries.push_back(makeEntry("Eintrag " + std::to_string(i), 1000 + i));
    // Equal times: ordered by the identifier's text, descending.
    entries.push_back(makeEntry("gleich A", 5000));
    entries.push_back(makeEntry("gleich B", 5000));
    for (const auto& entry : entries) ASSERT_TRUE(store.insert(entry));

    const auto first = store.page({}, 0, -5);
    EXPECT_EQ(first.total, 505);
    ASSERT_EQ(first.entries.size(), 1u);
    // The ids are new in each run, so the test works out which of the two must come first.
    const auto bigger = std::max(entries[503].id.uuidString(), entries[504].id.uuidString());
    EXPECT_EQ(first.entries[0].id.uuidString(), bigger);
    EXPECT_EQ(store.page({}, 10'000, 0).entries.size(), 500u);
    const auto last = store.page({}, 10, 502);
    ASSERT_EQ(last.entries.size(), 3u);
    EXPECT_EQ(last.entries[2], entries[0]);
}

// Unescaped, `%` would let "0%" match "100 prozent" too, and `_` would let "a_b" match "aXb".
// "uber" is found through the entry's original text, and a search of spaces alone filters nothing.
TEST_F(HistoryStoreTest, SearchFoldsUmlautsAndEscapesLikeCharacters) {
    const std::vector<HistoryEntry> entries = {makeEntry("Grüße aus Köln", 1), makeEntry("100% sicher", 2),
                                               makeEntry("a_b und c\\d", 3), makeEntry("100 prozent, aXb", 4, "ÜBER")};
    for (const auto& entry : entries) store.insert(entry);
    const auto found = [&](const std::string& search) {
        std::vector<std::string> texts;
        for (const auto& entry : store.page({search}, 50, 0).entries) texts.push_back(entry.text);
        return texts;
    };
    EXPECT_EQ(found("KOLN"), std::vector<std::string>{"Grüße aus Köln"});
    EXPECT_EQ(found("GRUSSE"), std::vector<std::string>{"Grüße aus Köln"});
    EXPECT_EQ(found("0%"), std::vector<std::string>{"100% sicher"});
    EXPECT_EQ(found("a_b"), std::vector<std::string>{"a_b und c\\d"});
    EXPECT_EQ(found("c\\d"), std::vector<std::string>{"a_b und c\\d"});
    EXPECT_EQ(found("uber"), std::vector<std::string>{"100 prozent, aXb"});
    EXPECT_EQ(found("   ").size(), 4u);
}

// The filter's values are search text, earliest creation time, favourites only and trash. The time
// bound includes its own value: 200.25 finds the entry created then, 200.5 does not, although it
// was deleted at 400. Trash shows only deleted entries, and restoring one keeps its favourite
// mark.
TEST_F(HistoryStoreTest, FiltersCombineTrashFavouritesPeriodAndSearch) {
    HistoryEntry old = makeEntry("Notiz alt", 100);
    HistoryEntry recent = makeEntry("Notiz neu", 200.25);
    HistoryEntry other = makeEntry("Anderes", 300);
    for (const auto& entry : {old, recent, other}) store.insert(entry);
    store.setFavorite(old.id, true);
    store.setFavorite(recent.id, true);
    store.setDeleted(recent.id, 400);
    // Marking an id that is not stored is no error and adds no row.
    store.setFavorite(platform::foundation::UUID(), true);

    EXPECT_EQ(store.page({"notiz", 200.25, true, true}, 10, 0).entries.at(0).id, recent.id);
    EXPECT_EQ(store.page({"notiz", 200.5, true, true}, 10, 0).total, 0);
    EXPECT_EQ(store.page({"notiz", std::nullopt, true, false}, 10, 0).entries.at(0).id, old.id);
    EXPECT_EQ(store.page({}, 10, 0).total, 2);

    store.setDeleted(recent.id, std::nullopt);
    const auto restored = store.page({"neu"}, 10, 0);
    ASSERT_EQ(restored.total, 1);
    EXPECT_FALSE(restored.entries[0].deletedAt.has_value());
    EXPECT_TRUE(restored.entries[0].favorite);
}

// Words are counted from the original where there is one: "eins zwei drei" gives 3 although the
// text has two, and "vier" adds 1, so 4. The entry without an app appears with an empty id under
// "Andere Apps". Without a start time the 30-day-old entry joins the other two, giving 3.
TEST_F(HistoryStoreTest, StatisticsLeaveOutTrashAndIncompleteEntries) {
    platform::foundation::Calendar berlin("Europe/Berlin");
    const double now = 1'711'879'200;
    HistoryEntry counted = makeEntry("eins zwei", now - 60, "eins zwei drei");
    HistoryEntry unknownApp = makeEntry("vier", now - 30);
    unknownApp.appBundleID.reset();
    unknownApp.appName.reset();
    HistoryEntry partial = makeEntry("fünf", now - 20);
    partial.isComplete = false;
    HistoryEntry trashed = makeEntry("sechs", now - 10);
    trashed.deletedAt = now;
    HistoryEntry early = makeEntry("sieben", now - 86'400 * 30);
    for (const auto& entry : {counted, unknownApp, partial, trashed, early}) store.insert(entry);

    const auto statistics = store.statistics(now - 86'400, now, berlin);
    EXPECT_EQ(statistics.dictations, 2);
    EXPECT_EQ(statistics.words, 4);
    ASSERT_EQ(statistics.apps.size(), 2u);
    EXPECT_EQ(statistics.apps[1].id, "");
    EXPECT_EQ(statistics.apps[1].name, "Andere Apps");
    EXPECT_EQ(store.statistics(std::nullopt, now, berlin).dictations, 3);
}

// The second argument decides whether trash is exported. The trashed entry is the newer one, 20
// against 10, yet comes after the kept one, so trash goes last whatever its date. Exporting to the
// same path again replaces the file.
TEST_F(HistoryStoreTest, ExportWritesOwnerOnlyJSONWithTrashLast) {
    const auto exportURL = home.dataHome() / "export.json";
    store.exportTo(exportURL, true);
    EXPECT_EQ(nlohmann::json::parse(contents(exportURL)), (nlohmann::json{{"version", 1}, {"entries", nlohmann::json::array()}}));

    HistoryEntry kept = makeEntry("behalten", 10);
    HistoryEntry trashed = makeEntry("weg", 20);
    trashed.deletedAt = 30;
    for (const auto& entry : {kept, trashed}) store.insert(entry);
    store.exportTo(exportURL, false);
    EXPECT_EQ(nlohmann::json::parse(contents(exportURL))["entries"].size(), 1u);
    store.exportTo(exportURL, true);
    const auto document = nlohmann::json::parse(contents(exportURL));
    ASSERT_EQ(document["entries"].size(), 2u);
    EXPECT_EQ(historyEntry(document["entries"][0]), kept);
    EXPECT_EQ(historyEntry(document["entries"][1]).id, trashed.id);
    EXPECT_EQ(document["entries"][1]["deletedAt"], "1970-01-01T00:00:30Z");
    EXPECT_EQ(permissions(exportURL), 0600u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.dataHome()), {}), 2);  // no temporary left beside the folder and the export
}

// The store refuses a deletion time of 1e19 and leaves the row as it was, so the bad values are
// written over a second connection. On reading, invalid bytes become U+FFFD and the infinite
// duration, from the overflowing 9e999, becomes 0. The export limits dates to the years 1 to 9999,
// so that they still fit the JSON format.
TEST_F(HistoryStoreTest, AFileWrittenElsewhereReadsRepairedAndExportsAsJSON) {
    const HistoryEntry entry = makeEntry("gut", 10, "auch gut");
    store.insert(entry);
    EXPECT_EQ(messageOf([&] { store.setDeleted(entry.id, 1e19); }), generalError);
    EXPECT_EQ(store.page({}, 10, 0).entries, std::vector{entry});
    {
        sqlite3* database = nullptr;
        ASSERT_EQ(sqlite3_open(url.c_str(), &database), SQLITE_OK);
        sqlite3_exec(database, "UPDATE dictations SET text = CAST(X'6B61FF7574' AS TEXT), original = CAST(X'C3' AS TEXT), "
                     "created = 1e300, deleted = -1e300, duration = 9e999", nullptr, nullptr, nullptr);
        sqlite3_close(database);
    }
    // The damaged deletion time is still a value, not NULL, so the entry is found in the trash
    // only.
    const auto read = store.page({.trash = true}, 10, 0).entries;
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].text, "ka\uFFFDut");
    EXPECT_EQ(read[0].original, "\uFFFD");
    EXPECT_EQ(read[0].duration, 0);

    const auto exportURL = home.dataHome() / "export.json";
    store.exportTo(exportURL, true);
    const auto exported = nlohmann::json::parse(contents(exportURL))["entries"][0];
    EXPECT_EQ(exported["text"], "ka\uFFFDut");
    EXPECT_EQ(exported["createdAt"], "9999-12-31T23:59:59Z");
    EXPECT_EQ(exported["deletedAt"], "0001-01-01T00:00:00Z");
    EXPECT_EQ(historyEntry(exported).createdAt, 253'402'300'799);
}

// Without a database file there is nothing to move and no path is returned. After a move the same
// store object goes on with a new, empty database. The second move finds the name taken and puts
// the number before the extension, so the first file is kept.
TEST_F(HistoryStoreTest, MoveToTrashFollowsTheFreedesktopLayoutAndStartsAfresh) {
    EXPECT_FALSE(store.moveToTrash().has_value());
    store.insert(makeEntry("alt", 1));
    const auto trashed = store.moveToTrash();
    ASSERT_TRUE(trashed.has_value());
    EXPECT_EQ(*trashed, home.dataHome() / "Trash" / "files" / "history.sqlite");
    EXPECT_TRUE(std::filesystem::exists(*trashed));
    const std::string info = contents(home.dataHome() / "Trash" / "info" / "history.sqlite.trashinfo");
    EXPECT_NE(info.find("[Trash Info]\nPath=" + url.string() + "\nDeletionDate="), std::string::npos);
    EXPECT_EQ(store.page({}, 10, 0).total, 0);

    store.insert(makeEntry("neu", 2));
    const auto second = store.moveToTrash();
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*second, home.dataHome() / "Trash" / "files" / "history.2.sqlite");
}

}  // namespace
}  // namespace parlanto::core
