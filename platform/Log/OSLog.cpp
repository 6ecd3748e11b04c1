/*
 * Routes log entries from OSLog handles to the one sink of the process, which is syslog until
 * setSink replaces it. A handle holds only its subsystem and category and fetches the sink anew on
 * each call, so a replacement also takes effect for handles that already exist.
 */
#include "platform/Log/OSLog.hpp"

#include <syslog.h>

#include <atomic>

namespace platform::log {
namespace {

// Debug entries are not kept by default, as on a system log.
class SyslogSink : public LogSink {
public:
    bool isEnabled(OSLogType type) const override { return type != OSLogType::debug; }

    void write(const std::string& subsystem, const std::string& category, OSLogType type,
               const std::string& message) override {
        // The message is an argument and not the format, so a percent sign in it is printed as it
        // stands.
        syslog(LOG_USER | priority(type), "[%s:%s] %s", subsystem.c_str(), category.c_str(), message.c_str());
    }

private:
    static int priority(OSLogType type) {
        switch (type) {
        case OSLogType::debug: return LOG_DEBUG;
        case OSLogType::info: return LOG_INFO;
        case OSLogType::default_: return LOG_NOTICE;
        case OSLogType::error: return LOG_ERR;
        case OSLogType::fault: return LOG_CRIT;
        }
        // Reached only by a value outside the enumeration, which is logged like default_.
        return LOG_NOTICE;
    }
};

// Built on first use, so logging also works while other static objects are still being
// initialised.
std::atomic<std::shared_ptr<LogSink>>& currentSink() {
    static std::atomic<std::shared_ptr<LogSink>> sink{std::make_shared<SyslogSink>()};
    return sink;
}

}  // namespace

const char* name(OSLogType type) {
    switch (type) {
    case OSLogType::debug: return "debug";
    case OSLogType::info: return "info";
    case OSLogType::default_: return "default";
    case OSLogType::error: return "error";
    case OSLogType::fault: return "fault";
    }
    return "default";
}

// The exchange is atomic, so no other replacement can slip in between and be lost. The sink must
// not be null, since isEnabled and log call through it unchecked.
std::shared_ptr<LogSink> setSink(std::shared_ptr<LogSink> sink) { return currentSink().exchange(std::move(sink)); }

OSLog::OSLog(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

bool OSLog::isEnabled(OSLogType type) const { return currentSink().load()->isEnabled(type); }

// The loaded pointer keeps the sink alive until write returns, even if another thread replaces it
// meanwhile. isEnabled is not asked here: callers that want to skip disabled types ask it first.
void OSLog::log(OSLogType type, const std::string& message) const {
    currentSink().load()->write(subsystem_, category_, type, message);
}

}  // namespace platform::log
