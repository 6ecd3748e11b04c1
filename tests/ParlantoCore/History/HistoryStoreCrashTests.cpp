/*
 * Forks a writer process that keeps inserting history entries, kills it with SIGKILL and checks
 * what the database still holds. The child sends each id through a pipe only after its insert has
 * returned, so the parent's set of ids is a list of promised rows. Once the child is reaped and
 * the pipe drained, the parent checks the database's integrity, then opens its own store and
 * compares the stored ids with the reported ones.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ParlantoCore/History/HistoryStore.hpp"
#include "tests/support/SandboxedHome.hpp"

namespace parlanto::core {
namespace {

// Inserts until killed, writing each id to `report` once the insert has returned.
[[noreturn]] void insertForever(const std::filesystem::path& url, int report) {
    // Built in the child after the fork, because an SQLite connection must not be carried across
    // one.
    HistoryStore store(url);
    for (double createdAt = 1;; ++createdAt) {
        const HistoryEntry entry(DictationResult{{}, "Diktat Nummer " + std::to_string(createdAt), "", false, 1, true},
                                 createdAt, TextStyle::original, std::nullopt, std::nullopt, DeliveryStatus::confirmed,
                                 false, std::nullopt);
        store.insert(entry);
        const std::string line = entry.id.uuidString() + "\n";
        // `_exit` skips the exit handlers and buffers copied from the test process; the parent
        // then sees a normal exit instead of a signal and fails the test.
        if (::write(report, line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(1);
    }
}

// Read-write: a writer killed inside a transaction leaves a hot journal, which only a connection
// that may write can roll back (a read-only one fails with SQLITE_READONLY_ROLLBACK).
std::string integrityOf(const std::filesystem::path& url) {
    sqlite3* database = nullptr;
    sqlite3_open_v2(url.c_str(), &database, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(database, "PRAGMA integrity_check", -1, &statement, nullptr);
    // The text belongs to the statement, so it is copied into the string before the statement is
    // finalized.
    std::string result = sqlite3_step(statement) == SQLITE_ROW
                             ? reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))
                             : sqlite3_errmsg(database);
    sqlite3_finalize(statement);
    sqlite3_close(database);
    return result;
}

TEST(HistoryStoreCrash, EveryReportedInsertSurvivesAKilledWriter) {
    testsupport::SandboxedHome home;
    const auto url = home.dataHome() / "history.sqlite";
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        insertForever(url, report[1]);
    }
    ::close(report[1]);

    std::set<std::string> reported;
    std::string pending;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // Returns false on timeout, error or end of file. A read may end in the middle of an id, so
    // the unfinished rest stays in `pending` until its newline arrives.
    const auto readReports = [&](int timeout) {
        pollfd ready{report[0], POLLIN, 0};
        if (::poll(&ready, 1, timeout) <= 0) return false;
        char buffer[4096];
        const ssize_t size = ::read(report[0], buffer, sizeof buffer);
        if (size <= 0) return false;
        pending.append(buffer, static_cast<std::size_t>(size));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
            reported.insert(pending.substr(0, end));
        return true;
    };
    // On a loaded machine the first insert may take long: wait for it, up to 30 s.
    const auto lastChance = deadline + std::chrono::seconds(27);
    while (reported.size() < 200 && std::chrono::steady_clock::now() < (reported.empty() ? lastChance : deadline)) {
        readReports(100);
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The child is reaped and both write ends are closed, so this empties the pipe and stops at
    // end of file. Ids left unread would make the upper bound below fail.
    while (readReports(0)) {
    }
    ::close(report[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself";
    ASSERT_FALSE(reported.empty());

    EXPECT_EQ(integrityOf(url), "ok");
    HistoryStore reopened(url);
    std::set<std::string> stored;
    for (std::int64_t offset = 0;; offset += 500) {
        const HistoryPage page = reopened.page({}, 500, offset);
        for (const auto& entry : page.entries) stored.insert(entry.id.uuidString());
        if (page.entries.size() < 500) break;
    }
    for (const auto& id : reported) EXPECT_TRUE(stored.contains(id)) << id;
    // The kill can fall between the commit and the write to the pipe, which leaves one stored row
    // without a report.
    EXPECT_LE(stored.size(), reported.size() + 1) << "at most the insert under way when killed is extra";
    // A fixed id: the child's random generator was a copy of this process's.
    const auto fresh = *platform::foundation::UUID::fromString("00000000-0000-4000-8000-000000000000");
    EXPECT_TRUE(reopened.insert(HistoryEntry(DictationResult{fresh, "danach", "", false, 1, true}, 0, TextStyle::original,
                                             std::nullopt, std::nullopt, DeliveryStatus::confirmed, false, std::nullopt)));
}

}  // namespace
}  // namespace parlanto::core
