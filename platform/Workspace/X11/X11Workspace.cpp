#include "platform/Workspace/X11/X11Workspace.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "platform/Workspace/DesktopApplications.hpp"

namespace platform::workspace {

struct X11Workspace::Connection {
    Display* display = nullptr;
};

namespace {

// The bytes of a window property of 8-bit or 32-bit items.
std::optional<std::vector<unsigned char>> property(Display* display, Window window, const char* name, Atom type,
                                                   int& format, unsigned long& items) {
    const Atom atom = XInternAtom(display, name, True);
    if (atom == None) return std::nullopt;
    Atom actualType = None;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, atom, 0, 1 << 16, False, type, &actualType, &format, &items, &after,
                           &data) != Success ||
        !data) {
        return std::nullopt;
    }
    const std::size_t unit = format == 32 ? sizeof(long) : format / 8;
    std::vector<unsigned char> bytes(data, data + items * unit);
    XFree(data);
    if (actualType == None) return std::nullopt;
    return bytes;
}

std::optional<unsigned long> cardinal(Display* display, Window window, const char* name, Atom type) {
    int format = 0;
    unsigned long items = 0;
    const auto bytes = property(display, window, name, type, format, items);
    if (!bytes || format != 32 || items < 1) return std::nullopt;
    unsigned long value = 0;
    std::memcpy(&value, bytes->data(), sizeof value);
    return value;
}

std::optional<std::string> text(Display* display, Window window, const char* name) {
    int format = 0;
    unsigned long items = 0;
    const auto bytes = property(display, window, name, AnyPropertyType, format, items);
    if (!bytes || format != 8 || bytes->empty()) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

// The window itself or its nearest ancestor that names its process.
std::optional<Window> clientWindow(Display* display, Window window) {
    const Window root = DefaultRootWindow(display);
    while (window != None && window != root) {
        if (cardinal(display, window, "_NET_WM_PID", XA_CARDINAL)) return window;
        Window rootReturn = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, window, &rootReturn, &parent, &children, &count)) return std::nullopt;
        if (children) XFree(children);
        window = parent;
    }
    return std::nullopt;
}

// `command` as the shell finds it: a name without a slash on the PATH.
std::filesystem::path onPath(const std::string& command) {
    if (command.find('/') != std::string::npos) return command;
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= path.size();) {
        const auto end = std::min(path.find(':', start), path.size());
        const auto candidate = std::filesystem::path(path.substr(start, end - start)) / command;
        if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return command;
}

// The program file a process runs, links followed; empty where its process cannot be read. A
// set-group-ID program (Debian installs urxvt so) hides its executable from its own user; its
// command line, open to every user, names the program it was started as.
std::filesystem::path programOf(pid_t pid) {
    const auto process = std::filesystem::path("/proc") / std::to_string(pid);
    std::error_code error;
    if (auto executable = std::filesystem::read_symlink(process / "exe", error); !error) return executable;
    std::ifstream commandLine(process / "cmdline", std::ios::binary);
    std::string command;
    if (!std::getline(commandLine, command, '\0') || command.empty()) return {};
    const auto program = onPath(command);
    auto resolved = std::filesystem::weakly_canonical(program, error);
    return error ? program : resolved;
}

}  // namespace

X11Workspace::X11Workspace(std::optional<std::string> mainBundleIdentifier)
    : connection_(std::make_unique<Connection>()), mainBundleIdentifier_(std::move(mainBundleIdentifier)) {
    connection_->display = XOpenDisplay(nullptr);
}

X11Workspace::~X11Workspace() {
    if (connection_->display) XCloseDisplay(connection_->display);
}

std::optional<RunningApplication> X11Workspace::frontmostApplication() {
    std::lock_guard lock(mutex_);
    auto* display = connection_->display;
    if (!display) return std::nullopt;
    Window active = cardinal(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW", XA_WINDOW).value_or(None);
    if (active == None) {
        int revert = 0;
        XGetInputFocus(display, &active, &revert);
        if (active == PointerRoot) active = None;
    }
    const auto window = active == None ? std::nullopt : clientWindow(display, active);
    if (!window) return std::nullopt;
    RunningApplication application;
    application.processIdentifier =
        static_cast<pid_t>(*cardinal(display, *window, "_NET_WM_PID", XA_CARDINAL));
    XClassHint hint{};
    std::string instance, windowClass;
    if (XGetClassHint(display, *window, &hint)) {
        instance = hint.res_name ? hint.res_name : "";
        windowClass = hint.res_class ? hint.res_class : "";
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
    }
    std::optional<std::string> applicationID;
    for (const char* name : {"_GTK_APPLICATION_ID", "_KDE_NET_WM_DESKTOP_FILE"}) {
        if (!applicationID) applicationID = text(display, *window, name);
    }
    // The window's title (_NET_WM_NAME) names a document or a mail, never the application.
    const auto executable = programOf(application.processIdentifier);
    const auto key = std::make_tuple(applicationID.value_or(""), instance, windowClass, executable);
    if (!desktopApplications_.contains(key)) {
        // An application id that names no desktop entry (LibreOffice's "org.libreoffice", the same
        // for Writer and Calc) leaves it to the window's class.
        auto entry = applicationID ? DesktopApplications::application(*applicationID) : std::nullopt;
        if (!entry) entry = DesktopApplications::forWindowClass(instance, windowClass);
        // A terminal started with a class of its own (a scratchpad's), or one whose class its entry
        // does not name, is still its program.
        if ((!entry || !entry->terminalEmulator) && !executable.empty()) {
            if (auto terminal = DesktopApplications::terminalEmulatorRunning(executable)) entry = std::move(terminal);
        }
        desktopApplications_[key] = std::move(entry);
    }
    const auto& entry = desktopApplications_[key];
    if (entry) application.bundleIdentifier = entry->id;
    else if (applicationID) application.bundleIdentifier = applicationID;
    else if (!windowClass.empty()) application.bundleIdentifier = windowClass;
    if (entry) application.localizedName = entry->name;
    else if (!windowClass.empty()) application.localizedName = windowClass;
    application.window = *window;
    // A window may name another program's entry (by its class): where its process cannot be read, an
    // entry of no terminal emulator leaves unknown whether it is one.
    application.hasDesktopEntry = entry.has_value() && (entry->terminalEmulator || !executable.empty());
    // xterm's keys paste the primary selection, never the clipboard.
    const auto program = executable.filename();
    const bool xterm = program == "xterm";
    application.terminal = xterm || (entry && entry->terminalEmulator);
    if (xterm) application.pasteKeystroke = PasteKeystroke::none;
    else if (program == "urxvt" || program == "urxvtd") application.pasteKeystroke = PasteKeystroke::controlAltV;
    else if (application.terminal) application.pasteKeystroke = PasteKeystroke::controlShiftV;
    return application;
}

}  // namespace platform::workspace
