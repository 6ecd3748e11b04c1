#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Sonavox/Shared/AppLogger.hpp"

namespace sonavox::SystemInfo {

#if defined(__aarch64__)
inline constexpr bool isAppleSilicon = true;
#else
inline constexpr bool isAppleSilicon = false;
#endif
inline constexpr bool isIntelMac = !isAppleSilicon;

// One line describing the host, for example
// "Linux Debian GNU/Linux 12 (bookworm), arch=x86_64, chip=AMD EPYC, cores=8/8, mem=31.25 GB, rosetta=false".
std::string summary();

// Logs "Host environment: " and the summary at info level, the first time it is called in
// the process, through the first caller's logger; later calls log nothing.
void logOnce(const AppLogger& logger);

// The machine's physical memory in bytes; 0 when unreadable.
std::uint64_t physicalMemoryBytes();

// The process's resident memory now and at its peak, in bytes; nothing when unreadable.
std::optional<std::uint64_t> currentResidentMemoryBytes();
std::optional<std::uint64_t> peakResidentMemoryBytes();

}  // namespace sonavox::SystemInfo
