#pragma once

#include <cstdint>
#include <string>

namespace parlanto::core {

// One dictation as the statistics see it.
struct HistoryUsage {
    double date;  // seconds since 1970
    std::int64_t words;
    double duration;
    // Empty when the target application is unknown.
    std::string appID;
    // "Andere Apps" when the target application is unknown.
    std::string appName;
};

}  // namespace parlanto::core
