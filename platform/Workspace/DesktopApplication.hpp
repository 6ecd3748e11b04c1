#pragma once

#include <string>

namespace platform::workspace {

// An application as its desktop entry presents it.
struct DesktopApplication {
    // The desktop-file id without ".desktop" ("org.gnome.TextEditor").
    std::string id;
    // The entry's display name, in German where the entry has a German one.
    std::string name;
    // Its categories name it a terminal emulator.
    bool terminalEmulator = false;

    bool operator==(const DesktopApplication&) const = default;
};

}  // namespace platform::workspace
