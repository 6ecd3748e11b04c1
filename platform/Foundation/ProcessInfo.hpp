#pragma once

#include <compare>
#include <optional>

namespace platform::foundation {

// The operating-system version as the original platform reports it: major, minor and patch.
struct OperatingSystemVersion {
    int majorVersion = 0;
    int minorVersion = 0;
    int patchVersion = 0;

    friend auto operator<=>(const OperatingSystemVersion&, const OperatingSystemVersion&) = default;
};

namespace ProcessInfo {

// The version the code written for the original platform is told it runs on. There is no such
// version on Linux: we answer one fixed compatibility version (26.6.0) that takes the paths meant
// for current systems. Read on every call, so an override takes effect at once.
OperatingSystemVersion operatingSystemVersion();

}  // namespace ProcessInfo

// Makes `operatingSystemVersion()` answer another version for the life of the object, in every
// thread; the previous answer comes back afterwards. For tests of version-dependent paths.
class ScopedOperatingSystemVersion {
public:
    explicit ScopedOperatingSystemVersion(OperatingSystemVersion version);
    ~ScopedOperatingSystemVersion();
    ScopedOperatingSystemVersion(const ScopedOperatingSystemVersion&) = delete;
    ScopedOperatingSystemVersion& operator=(const ScopedOperatingSystemVersion&) = delete;

private:
    std::optional<OperatingSystemVersion> previous_;
};

}  // namespace platform::foundation
