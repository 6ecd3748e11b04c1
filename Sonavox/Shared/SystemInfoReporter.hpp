#pragma once

#include <mutex>

#include "Sonavox/Shared/AppLogger.hpp"

namespace sonavox {

// Remembers whether it has logged the host summary; `shared()` is the process's reporter.
class SystemInfoReporter {
public:
    SystemInfoReporter() = default;
    SystemInfoReporter(const SystemInfoReporter&) = delete;
    SystemInfoReporter& operator=(const SystemInfoReporter&) = delete;

    static SystemInfoReporter& shared();

    void logIfNeeded(const AppLogger& logger);

private:

    std::mutex mutex_;
    bool didLog_ = false;
};

}  // namespace sonavox
