/*
 * Logs the host summary at most once per reporter, claiming the flag under the lock and logging
 * after it is released.
 */
#include "Sonavox/Shared/SystemInfoReporter.hpp"

#include "Sonavox/Shared/SystemInfo.hpp"

namespace sonavox {

SystemInfoReporter& SystemInfoReporter::shared() {
    // Never deleted, so code running during static destruction can still use it.
    static SystemInfoReporter* reporter = new SystemInfoReporter();
    return *reporter;
}

void SystemInfoReporter::logIfNeeded(const AppLogger& logger) {
    {
        std::lock_guard lock(mutex_);
        if (didLog_) return;
        didLog_ = true;
    }
    logger.info("Host environment: " + SystemInfo::summary());
}

}  // namespace sonavox
