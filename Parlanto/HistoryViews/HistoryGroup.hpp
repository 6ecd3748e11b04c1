#pragma once

#include <vector>

#include "ParlantoCore/History/HistoryEntry.hpp"
#include "platform/Foundation/Calendar.hpp"

namespace parlanto::app {

// The history entries of one local day.
struct HistoryGroup {
    // The start of the day.
    double date;
    // In the order they came in.
    std::vector<core::HistoryEntry> entries;
};

// The entries split by the local day of their creation, later days first.
std::vector<HistoryGroup> groups(const std::vector<core::HistoryEntry>& entries,
                                 const platform::foundation::Calendar& calendar);

}  // namespace parlanto::app
