#pragma once

#include <mutex>
#include <vector>

#include "platform/Log/OSLog.hpp"

namespace platform::log {

// Keeps every entry in memory, for tests that read what was logged.
class MemoryLogSink : public LogSink {
public:
    struct Entry {
        std::string subsystem;
        std::string category;
        OSLogType type;
        std::string message;
    };

    bool isEnabled(OSLogType) const override { return true; }
    void write(const std::string& subsystem, const std::string& category, OSLogType type,
               const std::string& message) override;

    std::vector<Entry> entries() const;
    // Messages containing `text`, in the order they were written.
    std::vector<std::string> messagesContaining(const std::string& text) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

}  // namespace platform::log
