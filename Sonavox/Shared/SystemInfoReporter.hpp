#pragma once

#include <mutex>

#include "Sonavox/Shared/AppLogger.hpp"

namespace sonavox {

// Remembers whether the host summary has been logged in this process.
class SystemInfoReporter {
public:
    static SystemInfoReporter& shared();

    void logIfNeeded(const AppLogger& logger);

private:
    SystemInfoReporter() = default;

    std::mutex mutex_;
    bool didLog_ = false;
};

}  // namespace sonavox
