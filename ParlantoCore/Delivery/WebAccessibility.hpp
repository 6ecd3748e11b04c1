#pragma once

#include <mutex>
#include <optional>
#include <set>

#include "platform/Accessibility/Accessibility.hpp"
#include "platform/Workspace/Workspace.hpp"

namespace parlanto::core {

// Asks every other application once to expose its full accessibility information. One object
// serves the whole process; safe to call from several threads (delivery captures from a worker).
class WebAccessibility {
public:
    WebAccessibility(platform::accessibility::Accessibility& accessibility, platform::workspace::Workspace& workspace)
        : accessibility_(accessibility), workspace_(workspace) {}

    void enable(const std::optional<platform::workspace::RunningApplication>& application);
    // The processes asked so far; never cleared.
    std::set<pid_t> enabled() const;

private:
    platform::accessibility::Accessibility& accessibility_;
    platform::workspace::Workspace& workspace_;
    mutable std::mutex mutex_;
    std::set<pid_t> enabled_;
};

}  // namespace parlanto::core
