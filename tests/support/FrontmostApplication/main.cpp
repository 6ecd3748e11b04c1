// Prints what the X11 workspace makes of the focused application once the window of process PID
// holds the focus, one "key=value" a line: bundle, terminal (0 or 1), keystroke (controlV,
// controlShiftV, controlAltV or none); exits with 1 when that window never held it within 20 s.
//   FrontmostApplication PID
#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "platform/Workspace/X11/X11Workspace.hpp"

namespace {

const char* name(platform::workspace::PasteKeystroke keystroke) {
    using platform::workspace::PasteKeystroke;
    switch (keystroke) {
    case PasteKeystroke::controlV: return "controlV";
    case PasteKeystroke::controlShiftV: return "controlShiftV";
    case PasteKeystroke::controlAltV: return "controlAltV";
    case PasteKeystroke::none: return "none";
    }
    return "?";
}

}  // namespace

int main(int argc, char** argv) {
    using namespace std::chrono_literals;
    if (argc != 2) return 2;
    const auto pid = static_cast<pid_t>(std::stol(argv[1]));
    platform::workspace::X11Workspace workspace(std::nullopt);
    for (const auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(20ms)) {
        const auto front = workspace.frontmostApplication();
        if (!front || front->processIdentifier != pid) continue;
        std::cout << "bundle=" << front->bundleIdentifier.value_or("") << "\nterminal=" << front->terminal
                  << "\nkeystroke=" << name(front->pasteKeystroke) << std::endl;
        return 0;
    }
    return 1;
}
