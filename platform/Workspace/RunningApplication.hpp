#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace platform::workspace {

// The keystroke with which an application pastes the clipboard.
enum class PasteKeystroke {
    controlV,
    // Terminal emulators: Control+V there is a control character for the program in the terminal.
    controlShiftV,
    // rxvt-unicode, where Control+Shift+V is a control character too.
    controlAltV,
    // None: its keys paste only the primary selection (xterm).
    none,
};

// An application with a window on the desktop.
struct RunningApplication {
    pid_t processIdentifier = 0;
    // Its desktop-file id ("org.gnome.TextEditor"), or its WM_CLASS when it has no desktop file.
    std::optional<std::string> bundleIdentifier;
    std::optional<std::string> localizedName;
    // The window of the application that is active, as the display server names it; 0 when unknown.
    std::uint64_t window = 0;
    PasteKeystroke pasteKeystroke = PasteKeystroke::controlV;
    // A terminal emulator: what it is given goes to the shell in it.
    bool terminal = false;
    // A desktop entry describes it, so whether it is a terminal emulator is known: not where its
    // process cannot be read, as its window may name another program's entry.
    bool hasDesktopEntry = false;

    bool operator==(const RunningApplication&) const = default;
};

}  // namespace platform::workspace
