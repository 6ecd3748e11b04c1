#pragma once

#include <memory>
#include <string>

namespace platform::log {

// The five entry types of the system log.
enum class OSLogType { debug, info, default_, error, fault };

const char* name(OSLogType type);

// Where log entries end up. The process has one sink at a time.
class LogSink {
public:
    virtual ~LogSink() = default;
    virtual bool isEnabled(OSLogType type) const = 0;
    virtual void write(const std::string& subsystem, const std::string& category, OSLogType type,
                       const std::string& message) = 0;
};

// Replaces the process's sink and returns the previous one; the default sink is syslog.
std::shared_ptr<LogSink> setSink(std::shared_ptr<LogSink> sink);

// A handle on the system log for one subsystem and category.
class OSLog {
public:
    OSLog(std::string subsystem, std::string category);

    bool isEnabled(OSLogType type) const;
    void log(OSLogType type, const std::string& message) const;

private:
    std::string subsystem_;
    std::string category_;
};

}  // namespace platform::log
