/*
 * Decides in memory whether an entry answers a history query, testing the cheap conditions before
 * any text is folded for the search.
 */
#include "ParlantoCore/History/HistoryFilter.hpp"

#include "ParlantoCore/History/HistoryWords.hpp"
#include "platform/Foundation/CharacterSet.hpp"

namespace parlanto::core {

std::string foldedSearch(const std::string& search) {
    return HistoryWords::searchKey(platform::foundation::trimmingWhitespaceAndNewlines(search));
}

bool HistoryFilter::includes(const HistoryEntry& entry) const {
    if (entry.deletedAt.has_value() != trash) return false;
    if (favoritesOnly && !entry.favorite) return false;
    if (since && entry.createdAt < *since) return false;
    const std::string query = foldedSearch(search);
    // HistoryStore saves its search column from the same joined text, so both must be built alike.
    return query.empty() || HistoryWords::searchKey(entry.text + "\n" + entry.original).find(query) != std::string::npos;
}

}  // namespace parlanto::core
