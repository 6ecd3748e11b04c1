#pragma once

#include <cstdint>

namespace parlanto::core {

// The activity of one calendar day.
struct HistoryDay {
    double date;  // start of the day, seconds since 1970
    std::int64_t words = 0;
    std::int64_t dictations = 0;

    bool operator==(const HistoryDay&) const = default;
};

}  // namespace parlanto::core
