/*
 * Collects the entries in a map keyed by the start of their local day; its descending key order
 * yields the later days first, and appending keeps the incoming order within a day.
 */
#include "Parlanto/HistoryViews/HistoryGroup.hpp"

#include <map>

namespace parlanto::app {

std::vector<HistoryGroup> groups(const std::vector<core::HistoryEntry>& entries,
                                 const platform::foundation::Calendar& calendar) {
    std::map<double, std::vector<core::HistoryEntry>, std::greater<>> days;
    for (const auto& entry : entries) days[calendar.startOfDay(entry.createdAt)].push_back(entry);
    std::vector<HistoryGroup> result;
    // The map is discarded afterwards, so its entry lists are moved out instead of copied.
    for (auto& [date, members] : days) result.push_back(HistoryGroup{date, std::move(members)});
    return result;
}

}  // namespace parlanto::app
