#pragma once

// Silences the library's log while a benchmark runs, so that no log line is measured. Declare
// one at the top of a benchmark function; the previous sink is back when the function ends.
#include <memory>
#include <string>

#include "platform/Log/OSLog.hpp"

class QuietLog {
public:
    QuietLog() : previous_(platform::log::setSink(std::make_shared<Sink>())) {}
    ~QuietLog() { platform::log::setSink(previous_); }
    QuietLog(const QuietLog&) = delete;
    QuietLog& operator=(const QuietLog&) = delete;

private:
    class Sink : public platform::log::LogSink {
    public:
        bool isEnabled(platform::log::OSLogType) const override { return false; }
        void write(const std::string&, const std::string&, platform::log::OSLogType, const std::string&) override {}
    };

    std::shared_ptr<platform::log::LogSink> previous_;
};
