#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace platform::workspace {

// An application with a window on the desktop.
struct RunningApplication {
    pid_t processIdentifier = 0;
    // Its desktop-file id ("org.gnome.TextEditor"), or its WM_CLASS when it has no desktop file.
    std::optional<std::string> bundleIdentifier;
    std::optional<std::string> localizedName;

    bool operator==(const RunningApplication&) const = default;
};

}  // namespace platform::workspace
