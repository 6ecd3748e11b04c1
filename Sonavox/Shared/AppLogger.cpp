/*
 * Filters messages against process-wide settings and sends them to the system log and, for the
 * more serious levels, to standard error. Settings live in one lazily created box behind a mutex;
 * the static accessors and each log call take that lock briefly and work on copies. A message
 * passes the minimum level first, then the system log's own check, then the console check, so a
 * level that is filtered out reaches neither output. Formatting and output happen after the lock
 * is released.
 */
#include "Sonavox/Shared/AppLogger.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

namespace sonavox {
namespace {

struct Configuration {
    AppLogger::Level minimumLevel = AppLogger::Level::debug;
    bool mirrorsToConsole = true;
};

// The process-wide settings and their lock, created once on first use.
struct ConfigurationBox {
    std::mutex lock;
    Configuration value;
    std::string defaultSubsystem = "com.velarim";
};

// The box is allocated once and never deleted, so code that logs while static objects are being
// destroyed still finds a live mutex. Initialisation of the local static is thread-safe in C++.
ConfigurationBox& configurationBox() {
    static ConfigurationBox* box = new ConfigurationBox();
    return *box;
}

platform::log::OSLogType logType(AppLogger::Level level) {
    using platform::log::OSLogType;
    switch (level) {
    case AppLogger::Level::debug: return OSLogType::debug;
    case AppLogger::Level::info: return OSLogType::info;
    case AppLogger::Level::notice: return OSLogType::default_;
    // The mapped types have no separate warning, so warnings are logged as errors there; only the
    // console label tells the two apart.
    case AppLogger::Level::warning:
    case AppLogger::Level::error: return OSLogType::error;
    case AppLogger::Level::fault: return OSLogType::fault;
    }
    return OSLogType::default_;
}

const char* consoleLabel(AppLogger::Level level) {
    switch (level) {
    case AppLogger::Level::debug: return "DEBUG";
    case AppLogger::Level::info: return "INFO";
    case AppLogger::Level::notice: return "NOTICE";
    case AppLogger::Level::warning: return "WARN";
    case AppLogger::Level::error: return "ERROR";
    case AppLogger::Level::fault: return "FAULT";
    }
    return "";
}

std::string currentTimeText() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    // The remainder keeps the part below one second: 1700000000123 ms gives 123.
    const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    // The text takes 12 characters and a terminator, for example 09:05:07.042.
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(millis));
    return text;
}

}  // namespace

std::optional<AppLogger::Level> AppLogger::levelFromRawValue(int rawValue) {
    // The bounds must follow the Level enum, since the cast itself checks nothing.
    if (rawValue < 0 || rawValue > 5) return std::nullopt;
    return static_cast<Level>(rawValue);
}

// The default subsystem is read at construction, so a later setDefaultSubsystem leaves existing
// loggers as they are.
AppLogger::AppLogger(std::string category) : AppLogger(defaultSubsystem(), std::move(category)) {}

AppLogger::AppLogger(std::string subsystem, std::string category)
    : osLogger_(subsystem, category), subsystem_(std::move(subsystem)), category_(std::move(category)) {}

AppLogger::Level AppLogger::minimumLevel() {
    auto& box = configurationBox();
    std::lock_guard lock(box.lock);
    return box.value.minimumLevel;
}

void AppLogger::setMinimumLevel(Level level) {
    auto& box = configurationBox();
    std::lock_guard lock(box.lock);
    box.value.minimumLevel = level;
}

bool AppLogger::mirrorsToConsole() {
    auto& box = configurationBox();
    std::lock_guard lock(box.lock);
    return box.value.mirrorsToConsole;
}

void AppLogger::setMirrorsToConsole(bool mirrors) {
    auto& box = configurationBox();
    std::lock_guard lock(box.lock);
    box.value.mirrorsToConsole = mirrors;
}

std::string AppLogger::defaultSubsystem() {
    auto& box = configurationBox();
    std::lock_guard lock(box.lock);
    return box.defaultSubsystem;
}

void AppLogger::setDefaultSubsystem(std::string subsystem) {
    auto& box = configurationBox();
    std::lock_guard lock(box.lock);
    box.defaultSubsystem = std::move(subsystem);
}

void AppLogger::log(Level level, const std::string& message) const {
    Configuration configuration;
    {
        auto& box = configurationBox();
        std::lock_guard lock(box.lock);
        // Copying both settings under one lock gives this message a consistent pair.
        configuration = box.value;
    }
    if (level < configuration.minimumLevel) return;

    const auto type = logType(level);
    if (osLogger_.isEnabled(type)) osLogger_.log(type, message);

    if (configuration.mirrorsToConsole && level > Level::notice) {
        logToConsoleSynchronously(level, category_, message);
    }
}

void AppLogger::logToConsoleSynchronously(Level level, const std::string& category, const std::string& message) {
    // The line is complete before output, so it goes out in one unbuffered write call.
    const std::string line =
        "[" + currentTimeText() + "] [" + consoleLabel(level) + "] [Sonavox." + category + "] " + message + "\n";
    if (::write(STDERR_FILENO, line.data(), line.size()) < 0) {
        std::printf("Failed to write to stderr: %s\n", std::strerror(errno));
    }
}

}  // namespace sonavox
