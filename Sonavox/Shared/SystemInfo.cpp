/*
 * Gathers facts about the Linux host and the process from small text files, uname and sysconf.
 * keyedValue() reads the files made of key and value lines, and its callers unquote or parse what
 * it returns. Where a source cannot be read, the helpers go on to a fallback or return an empty
 * optional. Nothing is cached here, so each summary() reads the sources again.
 */
#include "Sonavox/Shared/SystemInfo.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "Sonavox/Shared/SystemInfoReporter.hpp"
#include "platform/Foundation/ByteCountFormatter.hpp"
#include "platform/Foundation/CharacterSet.hpp"

namespace sonavox::SystemInfo {
namespace {

// The value of the first "key<separator>value" line of a file whose trimmed key is `key`.
std::optional<std::string> keyedValue(const char* path, const std::string& key, char separator) {
    // A file that cannot be opened yields no lines and so ends as no value.
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        // Splits at the first separator, so the value may contain more of them: "a=b=c" gives
        // "b=c".
        const auto at = line.find(separator);
        if (at != std::string::npos && platform::foundation::trimmingWhitespaceAndNewlines(line.substr(0, at)) == key) {
            return platform::foundation::trimmingWhitespaceAndNewlines(line.substr(at + 1));
        }
    }
    return std::nullopt;
}

// A value of os-release(5): shell-quoted, with backslash escapes inside double quotes.
std::string unquotedOsReleaseValue(const std::string& value) {
    // Only a matching pair of quotes is removed; the length check keeps a lone quote from counting
    // as both ends.
    if (value.size() < 2 || (value.front() != '"' && value.front() != '\'') || value.back() != value.front()) return value;
    const std::string inner = value.substr(1, value.size() - 2);
    if (value.front() == '\'') return inner;
    std::string result;
    for (size_t i = 0; i < inner.size(); ++i) {
        // Skips the backslash and keeps the character after it; a backslash at the very end stays.
        if (inner[i] == '\\' && i + 1 < inner.size()) ++i;
        result += inner[i];
    }
    return result;
}

std::string operatingSystemVersion() {
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        if (auto name = keyedValue(path, "PRETTY_NAME", '='); name && !name->empty()) {
            return unquotedOsReleaseValue(*name);
        }
    }
    // Without a distribution name, the kernel release stands in.
    utsname host{};
    if (uname(&host) == 0) return host.release;
    return "unknown";
}

std::string architecture() {
#if defined(__aarch64__)
    return "arm64";
#elif defined(__x86_64__)
    return "x86_64";
#else
    utsname host{};
    return uname(&host) == 0 ? host.machine : "unknown";
#endif
}

// The bytes of a file up to its first zero byte, trimmed; nothing when empty or unreadable.
std::optional<std::string> fileText(const char* path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Device tree strings end in a zero byte; without one, find gives npos and the whole text is
    // kept.
    text = platform::foundation::trimmingWhitespaceAndNewlines(text.substr(0, text.find('\0')));
    if (text.empty()) return std::nullopt;
    return text;
}

// The processor's brand name, else the board's model (arm boards name no processor model).
std::string chip() {
    if (auto name = keyedValue("/proc/cpuinfo", "model name", ':'); name && !name->empty()) return *name;
    if (auto model = fileText("/sys/firmware/devicetree/base/model")) return *model;
    return "UnknownChip";
}


// A "VmXXX:   1234 kB" line of /proc/self/status, in bytes.
std::optional<std::uint64_t> statusMemoryBytes(const std::string& key) {
    const auto value = keyedValue("/proc/self/status", key, ':');
    if (!value) return std::nullopt;
    std::istringstream fields(*value);
    std::uint64_t kilobytes = 0;
    std::string unit;
    // Both number and unit must be read: "1234 kB" gives 1263616 bytes.
    if (!(fields >> kilobytes >> unit) || unit != "kB") return std::nullopt;
    return kilobytes * 1024;
}

}  // namespace

std::string summary() {
    // The core counts are the processors online, then those configured.
    return "Linux " + operatingSystemVersion() + ", arch=" + architecture() + ", chip=" + chip() +
           ", cores=" + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + "/" + std::to_string(sysconf(_SC_NPROCESSORS_CONF)) +
           ", mem=" + platform::foundation::formatMemoryByteCount(physicalMemoryBytes()) + ", rosetta=false";
}

void logOnce(const AppLogger& logger) { SystemInfoReporter::shared().logIfNeeded(logger); }

std::optional<std::uint64_t> currentResidentMemoryBytes() { return statusMemoryBytes("VmRSS"); }

// VmHWM is the high-water mark of the resident set, so it does not fall when memory is released.
std::optional<std::uint64_t> peakResidentMemoryBytes() { return statusMemoryBytes("VmHWM"); }

std::uint64_t physicalMemoryBytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    // sysconf returns -1 on failure, which must not reach the unsigned casts. Widening before the
    // multiplication keeps the product from overflowing where long has 32 bits.
    return pages > 0 && pageSize > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize) : 0;
}

}  // namespace sonavox::SystemInfo
