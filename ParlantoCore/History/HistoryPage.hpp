#pragma once

#include <cstdint>
#include <vector>

#include "ParlantoCore/History/HistoryEntry.hpp"

namespace parlanto::core {

// One page of a history query: its entries, newest first, and the count over all pages.
struct HistoryPage {
    std::vector<HistoryEntry> entries;
    std::int64_t total = 0;
};

}  // namespace parlanto::core
