#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "platform/Workspace/DesktopApplication.hpp"

// The applications of this desktop from their desktop entries in the XDG data folders, as the
// desktop itself reads them (GIO): an id in several folders is the one of the earliest folder,
// entries whose TryExec program is missing or that are hidden do not exist.
namespace platform::workspace::DesktopApplications {

// The applications the desktop shows in its menus (not NoDisplay, OnlyShowIn and NotShowIn
// honoured), by id.
std::map<std::string, std::string> installed();

// The application of a desktop-file id, with or without ".desktop".
std::optional<DesktopApplication> application(const std::string& id);

// The application of a window without an application id, from its WM_CLASS: the entry named
// after the class or else the instance (either case), else the entry whose StartupWMClass is the
// class or the instance.
std::optional<DesktopApplication> forWindowClass(const std::string& instance, const std::string& windowClass);

// The terminal emulator whose entry runs the program file `executable`: the first entry with the
// TerminalEmulator category whose Exec program, looked up on the PATH, is that file (links followed).
std::optional<DesktopApplication> terminalEmulatorRunning(const std::filesystem::path& executable);

}  // namespace platform::workspace::DesktopApplications
