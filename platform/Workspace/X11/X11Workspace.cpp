#include "platform/Workspace/X11/X11Workspace.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace platform::workspace {

struct X11Workspace::Connection {
    Display* display = nullptr;
};

namespace {

namespace fs = std::filesystem;

std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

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

std::vector<fs::path> applicationFolders() {
    std::vector<fs::path> folders;
    const char* home = std::getenv("HOME");
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome && *dataHome) {
        folders.emplace_back(fs::path(dataHome) / "applications");
    } else if (home) {
        folders.emplace_back(fs::path(home) / ".local/share/applications");
    }
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    std::string dirs = dataDirs && *dataDirs ? dataDirs : "/usr/local/share:/usr/share";
    for (std::size_t start = 0; start <= dirs.size();) {
        const auto end = std::min(dirs.find(':', start), dirs.size());
        if (end > start) folders.emplace_back(fs::path(dirs.substr(start, end - start)) / "applications");
        start = end + 1;
    }
    return folders;
}

// The desktop-file id of a file below an applications folder: its relative path with '-' for '/'.
std::string fileID(const fs::path& folder, const fs::path& file) {
    auto id = fs::relative(file, folder).string();
    std::replace(id.begin(), id.end(), '/', '-');
    return id.substr(0, id.size() - std::string(".desktop").size());
}

std::optional<std::string> startupWMClass(const fs::path& file) {
    std::ifstream input(file);
    std::string line;
    while (std::getline(input, line)) {
        if (line.starts_with("StartupWMClass=")) return line.substr(std::string("StartupWMClass=").size());
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> X11Workspace::desktopFileID(const std::string& instance, const std::string& windowClass) {
    const auto folders = applicationFolders();
    const std::string wanted[] = {lowercase(windowClass), lowercase(instance)};
    std::error_code error;
    for (const auto& name : wanted) {
        for (const auto& folder : folders) {
            for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
                if (entry.path().extension() != ".desktop") continue;
                const auto id = fileID(folder, entry.path());
                if (!name.empty() && lowercase(id) == name) return id;
            }
        }
    }
    for (const auto& folder : folders) {
        for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
            if (entry.path().extension() != ".desktop") continue;
            const auto startupClass = startupWMClass(entry.path());
            if (startupClass && !startupClass->empty() && (*startupClass == windowClass || *startupClass == instance)) {
                return fileID(folder, entry.path());
            }
        }
    }
    return std::nullopt;
}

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
    for (const char* name : {"_GTK_APPLICATION_ID", "_KDE_NET_WM_DESKTOP_FILE"}) {
        if (!application.bundleIdentifier) application.bundleIdentifier = text(display, *window, name);
    }
    if (!application.bundleIdentifier) {
        const auto key = std::make_pair(instance, windowClass);
        if (!desktopFileIDs_.contains(key)) desktopFileIDs_[key] = desktopFileID(instance, windowClass);
        application.bundleIdentifier = desktopFileIDs_[key];
    }
    if (!application.bundleIdentifier && !windowClass.empty()) application.bundleIdentifier = windowClass;
    application.localizedName = text(display, *window, "_NET_WM_NAME");
    if (!application.localizedName && !windowClass.empty()) application.localizedName = windowClass;
    return application;
}

}  // namespace platform::workspace
