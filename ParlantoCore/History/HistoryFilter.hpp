#pragma once

#include <optional>
#include <string>

#include "ParlantoCore/History/HistoryEntry.hpp"

namespace parlanto::core {

// The question of one history query.
struct HistoryFilter {
    std::string search;
    // Only entries created at or after this moment (seconds since 1970).
    std::optional<double> since;
    bool favoritesOnly = false;
    // True: only entries in the trash; false: only entries outside it.
    bool trash = false;

    // The store's WHERE clause, decided in memory.
    bool includes(const HistoryEntry& entry) const;

    bool operator==(const HistoryFilter&) const = default;
};

// The search words trimmed and folded like the search key; empty means no search condition.
std::string foldedSearch(const std::string& search);

}  // namespace parlanto::core
