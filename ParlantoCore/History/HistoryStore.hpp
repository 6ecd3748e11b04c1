#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "ParlantoCore/History/HistoryEntry.hpp"
#include "ParlantoCore/History/HistoryFilter.hpp"
#include "ParlantoCore/History/HistoryPage.hpp"
#include "ParlantoCore/History/HistoryStatistics.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace parlanto::core {

// The dictation history in one SQLite file, opened on first use and created with owner-only
// permissions. Operations run one at a time. SQLite failures and refused entries throw the general
// history `VoiceError`; a file of a newer schema is refused and left unchanged; file-system
// failures pass on as `std::filesystem::filesystem_error`. The operations are virtual so that tests
// of its callers can hold them up or make them fail.
class HistoryStore {
public:
    explicit HistoryStore(std::filesystem::path url);
    virtual ~HistoryStore();
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    // True when a row was added; false when one with the same id exists (it stays unchanged).
    virtual bool insert(const HistoryEntry& entry);
    // Newest first; `limit` is held to 1…500 and a negative `offset` counts from the first entry.
    virtual HistoryPage page(const HistoryFilter& filter, int limit, std::int64_t offset);
    // Complete entries outside the trash created at or after `since`.
    virtual HistoryStatistics statistics(std::optional<double> since, double now, const platform::foundation::Calendar& calendar);
    // An unknown id changes nothing and is no error.
    virtual void setFavorite(const platform::foundation::UUID& id, bool favorite);
    virtual void setDeleted(const platform::foundation::UUID& id, std::optional<double> at);
    // All entries as JSON ({"version": 1, "entries": [...]}) in an owner-only file written atomically.
    virtual void exportTo(const std::filesystem::path& url, bool includingTrash);
    // Closes the database and moves its file to the user's trash; the new location, or nothing
    // when there was no file. The next operation starts a new, empty history.
    virtual std::optional<std::filesystem::path> moveToTrash();

private:
    sqlite3* open();
    sqlite3_stmt* prepare(const std::string& sql, sqlite3* connection);
    void update(const std::string& sql, std::optional<double> number, const platform::foundation::UUID& id);
    std::vector<HistoryEntry> entries(bool trash);

    const std::filesystem::path url_;
    sqlite3* database_ = nullptr;
    std::recursive_mutex mutex_;
};

}  // namespace parlanto::core
