#pragma once

#include <cstdint>

namespace sonavox {

// Settings of model downloads.
struct DownloadConfig {
    // Seconds a file request may go without receiving anything.
    double timeout = 1800;
    // The least number of bytes that must arrive within each stall window; below 1 the stall
    // watchdog is off.
    std::int64_t minStallBytes = 1'048'576;
    // Seconds of one stall window; 0 or less turns the stall watchdog off.
    double stallWindow = 120;
    // The most files a sub-folder download fetches at the same time.
    int maxConcurrentFiles = 4;

    static const DownloadConfig default_;
};

inline const DownloadConfig DownloadConfig::default_{};

}  // namespace sonavox
