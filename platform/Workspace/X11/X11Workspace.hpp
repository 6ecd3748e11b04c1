#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

#include "platform/Workspace/DesktopApplication.hpp"
#include "platform/Workspace/Workspace.hpp"

namespace platform::workspace {

// The applications of an X11 session. The frontmost application is the owner of the window that
// the window manager reports as active (_NET_ACTIVE_WINDOW), or of the window holding the input
// focus when no window manager reports one; its process comes from _NET_WM_PID, its identifier
// from the window's application id or else the desktop entry of its WM_CLASS
// (`DesktopApplications::forWindowClass`), or else the terminal emulator's entry that runs its
// process's program, and its name from that desktop entry; the WM_CLASS stands in for both where no
// entry matches. The program is the process's executable, or where a normal user cannot read that
// (a set-group-ID program) the one its command line names. Terminal emulators (by their entry's
// category) paste with Control+Shift+V, rxvt-unicode (by its program) with Control+Alt+V; xterm (by
// its program) pastes no clipboard from its keys. Safe to call from several threads.
class X11Workspace : public Workspace {
public:
    explicit X11Workspace(std::optional<std::string> mainBundleIdentifier);
    ~X11Workspace() override;

    std::optional<RunningApplication> frontmostApplication() override;
    std::optional<std::string> mainBundleIdentifier() override { return mainBundleIdentifier_; }

private:
    struct Connection;
    std::mutex mutex_;
    std::unique_ptr<Connection> connection_;
    std::optional<std::string> mainBundleIdentifier_;
    // Looked up once per application id, instance, window class and program.
    std::map<std::tuple<std::string, std::string, std::string, std::filesystem::path>, std::optional<DesktopApplication>>
        desktopApplications_;
};

}  // namespace platform::workspace
