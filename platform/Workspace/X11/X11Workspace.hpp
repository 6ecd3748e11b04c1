#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/Workspace/Workspace.hpp"

namespace platform::workspace {

// The applications of an X11 session. The frontmost application is the owner of the window that
// the window manager reports as active (_NET_ACTIVE_WINDOW), or of the window holding the input
// focus when no window manager reports one; its process comes from _NET_WM_PID and its identifier
// from the window's application id or desktop file, else from its WM_CLASS (see `desktopFileID`).
// Safe to call from several threads.
class X11Workspace : public Workspace {
public:
    explicit X11Workspace(std::optional<std::string> mainBundleIdentifier);
    ~X11Workspace() override;

    std::optional<RunningApplication> frontmostApplication() override;
    std::optional<std::string> mainBundleIdentifier() override { return mainBundleIdentifier_; }

    // The desktop-file id ("org.gnome.TextEditor") of a window class, looked up in the
    // applications folders of $XDG_DATA_HOME and $XDG_DATA_DIRS: the file named after the class
    // or the instance (either case), else the file whose StartupWMClass is the class or instance.
    static std::optional<std::string> desktopFileID(const std::string& instance, const std::string& windowClass);

private:
    struct Connection;
    std::mutex mutex_;
    std::unique_ptr<Connection> connection_;
    std::optional<std::string> mainBundleIdentifier_;
    // Looked up once per window class and instance.
    std::map<std::pair<std::string, std::string>, std::optional<std::string>> desktopFileIDs_;
};

}  // namespace platform::workspace
