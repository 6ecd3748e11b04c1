/*
 * Swaps a memory sink in for the process-wide one and puts the previous sink back at its end, so
 * nested instances must end in reverse order of creation.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/Log/MemoryLogSink.hpp"

namespace testsupport {

// Captures the process's log for its lifetime and reads back one category's messages.
class CategoryLog {
public:
    CategoryLog() : previous_(platform::log::setSink(sink_)) {}
    ~CategoryLog() { platform::log::setSink(previous_); }
    CategoryLog(const CategoryLog&) = delete;
    CategoryLog& operator=(const CategoryLog&) = delete;

    std::vector<std::string> messages(const std::string& category) const {
        std::vector<std::string> result;
        for (const auto& entry : sink_->entries()) {
            if (entry.category == category) result.push_back(entry.message);
        }
        return result;
    }
    void clear() { sink_->clear(); }

private:
    // Must stay declared before previous_, whose initialiser installs this sink: members are
    // initialised in order of declaration.
    std::shared_ptr<platform::log::MemoryLogSink> sink_ = std::make_shared<platform::log::MemoryLogSink>();
    std::shared_ptr<platform::log::LogSink> previous_;
};

}  // namespace testsupport
