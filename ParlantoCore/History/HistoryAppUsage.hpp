#pragma once

#include <cstdint>
#include <string>

namespace parlanto::core {

// The use of one target application.
struct HistoryAppUsage {
    // The bundle identifier; empty for dictations without one.
    std::string id;
    std::string name;
    std::int64_t words = 0;
    std::int64_t dictations = 0;
};

}  // namespace parlanto::core
