/*
 * Answers version queries from one mutex-guarded override, or from a constant while none is set.
 * Each scoped object saves the override it finds and restores it on destruction, so nested ones
 * must end in reverse order of creation.
 */
#include "platform/Foundation/ProcessInfo.hpp"

#include <mutex>

namespace platform::foundation {
namespace {

constexpr OperatingSystemVersion compatibilityVersion{26, 6, 0};

std::mutex overrideMutex;
std::optional<OperatingSystemVersion> overridden;

}  // namespace

OperatingSystemVersion ProcessInfo::operatingSystemVersion() {
    const std::lock_guard lock(overrideMutex);
    return overridden.value_or(compatibilityVersion);
}

ScopedOperatingSystemVersion::ScopedOperatingSystemVersion(OperatingSystemVersion version) {
    const std::lock_guard lock(overrideMutex);
    previous_ = overridden;
    overridden = version;
}

ScopedOperatingSystemVersion::~ScopedOperatingSystemVersion() {
    const std::lock_guard lock(overrideMutex);
    overridden = previous_;
}

}  // namespace platform::foundation
