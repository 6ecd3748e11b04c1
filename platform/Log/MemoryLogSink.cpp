/*
 * Collects log entries in a vector in the order they arrive, under one mutex, so several threads
 * can log while another reads. Readers get copies, which later writes or a clear do not change.
 */
#include "platform/Log/MemoryLogSink.hpp"

namespace platform::log {

void MemoryLogSink::write(const std::string& subsystem, const std::string& category, OSLogType type,
                          const std::string& message) {
    std::lock_guard lock(mutex_);
    entries_.push_back({subsystem, category, type, message});
}

std::vector<MemoryLogSink::Entry> MemoryLogSink::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

std::vector<std::string> MemoryLogSink::messagesContaining(const std::string& text) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> found;
    for (const auto& entry : entries_) {
        // Matches bytes exactly, upper and lower case included: "Error" does not find "error". An
        // entry is reported once, however often the text occurs in it.
        if (entry.message.find(text) != std::string::npos) found.push_back(entry.message);
    }
    return found;
}

void MemoryLogSink::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

}  // namespace platform::log
