/*
 * Gives each component a logger whose six level methods all funnel into one private log call.
 * Subsystem and category belong to the instance, while the minimum level, console mirroring and
 * default subsystem are static and shared by all loggers in the process.
 */
#pragma once

#include <compare>
#include <optional>
#include <string>

#include "platform/Log/OSLog.hpp"

namespace sonavox {

// The library's logging facade: one value per component, each with its own category.
// Messages go to the system log; warnings and worse can also be echoed to standard error.
class AppLogger {
public:
    // The numeric order is the severity order: filtering compares levels with < and >, so a new
    // level must be placed by its severity.
    enum class Level : int { debug = 0, info = 1, notice = 2, warning = 3, error = 4, fault = 5 };

    static std::optional<Level> levelFromRawValue(int rawValue);

    explicit AppLogger(std::string category);
    AppLogger(std::string subsystem, std::string category);

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

    void debug(const std::string& message) const { log(Level::debug, message); }
    void info(const std::string& message) const { log(Level::info, message); }
    void notice(const std::string& message) const { log(Level::notice, message); }
    void warning(const std::string& message) const { log(Level::warning, message); }
    void error(const std::string& message) const { log(Level::error, message); }
    void fault(const std::string& message) const { log(Level::fault, message); }

    static Level minimumLevel();
    static void setMinimumLevel(Level level);
    static bool mirrorsToConsole();
    static void setMirrorsToConsole(bool mirrors);
    static std::string defaultSubsystem();
    static void setDefaultSubsystem(std::string subsystem);

private:
    void log(Level level, const std::string& message) const;
    static void logToConsoleSynchronously(Level level, const std::string& category, const std::string& message);

    // Must stay declared before the two strings: it is initialised from the constructor's
    // parameters before they are moved from.
    platform::log::OSLog osLogger_;
    std::string subsystem_;
    std::string category_;
};

}  // namespace sonavox
