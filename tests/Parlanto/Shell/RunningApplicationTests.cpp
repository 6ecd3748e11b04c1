#include <gtest/gtest.h>

#include <QDir>
#include <QImage>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

std::optional<std::string> onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= folders.size();) {
        const auto end = std::min(folders.find(':', start), folders.size());
        const auto candidate = std::filesystem::path(folders.substr(start, end - start)) / program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        start = end + 1;
    }
    return std::nullopt;
}

// A process this test started; killed and reaped when the test ends, however it ends.
class Child {
public:
    Child(const std::vector<std::string>& arguments, const std::vector<std::string>& environment, int keepOpen = -1) {
        std::vector<char*> argv, envp;
        for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            if (keepOpen >= 0) ::fcntl(keepOpen, F_SETFD, 0);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
    }
    ~Child() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }

    // The exit code, once the process has ended by itself within `limit`.
    std::optional<int> exitCode(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }

private:
    pid_t pid_ = -1;
};

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// The viewable top-level windows for which `matches` holds.
std::vector<Window> shownWindows(Display* display, const std::function<bool(Window)>& matches) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    std::vector<Window> found;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return found;
    for (unsigned index = 0; index < count; ++index) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, children[index], &attributes) && attributes.map_state == IsViewable &&
            matches(children[index])) {
            found.push_back(children[index]);
        }
    }
    if (children) XFree(children);
    return found;
}

std::string windowName(Display* display, Window window) {
    char* name = nullptr;
    if (!XFetchName(display, window, &name) || !name) return {};
    std::string result = name;
    XFree(name);
    return result;
}

// The window's pixels as the X server holds them.
QImage windowImage(Display* display, Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return {};
    XImage* pixels = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!pixels) return {};
    QImage image(reinterpret_cast<const uchar*>(pixels->data), pixels->width, pixels->height,
                 pixels->bytes_per_line, QImage::Format_RGB32);
    QImage copy = image.copy();
    XDestroyImage(pixels);
    return copy;
}

void pressControlAnd(Display* display, KeySym key) {
    const auto control = XKeysymToKeycode(display, XK_Control_L);
    const auto code = XKeysymToKeycode(display, key);
    XTestFakeKeyEvent(display, control, True, 0);
    XTestFakeKeyEvent(display, code, True, 0);
    XTestFakeKeyEvent(display, code, False, 0);
    XTestFakeKeyEvent(display, control, False, 0);
    XFlush(display);
}

// A private X server for the life of the object.
class VirtualDisplay {
public:
    // `whiteRoot`: the screen behind the windows is white, not black.
    explicit VirtualDisplay(bool whiteRoot = false) {
        const auto xvfb = onPath("Xvfb");
        if (!xvfb) return;
        int displayPipe[2];
        if (::pipe2(displayPipe, O_CLOEXEC) != 0) return;
        std::vector<std::string> arguments{*xvfb, "-displayfd", std::to_string(displayPipe[1]), "-screen", "0",
                                           "1280x800x24", "-nolisten", "tcp"};
        if (whiteRoot) arguments.push_back("-wr");
        server_.emplace(arguments, std::vector<std::string>{}, displayPipe[1]);
        ::close(displayPipe[1]);
        std::string number;
        pollfd ready{displayPipe[0], POLLIN, 0};
        char digit = 0;
        while (::poll(&ready, 1, 10000) == 1 && ::read(displayPipe[0], &digit, 1) == 1 && digit != '\n') number += digit;
        ::close(displayPipe[0]);
        if (number.empty()) return;
        name_ = ":" + number;
        display_ = XOpenDisplay(name_.c_str());
        // Windows come and go while we look at them: a vanished one is no failure.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~VirtualDisplay() {
        if (display_) XCloseDisplay(display_);
    }

    static bool available() { return onPath("Xvfb").has_value(); }
    // Null when the server did not start.
    Display* display() const { return display_; }
    const std::string& name() const { return name_; }

private:
    std::optional<Child> server_;
    std::string name_;
    Display* display_ = nullptr;
};

// A home of its own for the application; removed with the object.
struct ApplicationHome {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("parlanto-run-" + std::to_string(::getpid()) + "-" +
                                                  std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    // The home folder and the temporary folder the application is given, inside `path`.
    std::filesystem::path home = path;
    std::filesystem::path temporary = path;

    ApplicationHome() { std::filesystem::create_directories(path); }
    ~ApplicationHome() { std::filesystem::remove_all(path); }

    // The application's environment on `display`: this home, no session bus (a tray icon docks the
    // X11 way, if a tray is there).
    std::vector<std::string> environment(const std::string& display) const {
        std::vector<std::string> variables{"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb", "HOME=" + home.string(),
                                           "XDG_CONFIG_HOME=" + (home / "config").string(),
                                           "XDG_DATA_HOME=" + (home / "data").string(),
                                           "XDG_CACHE_HOME=" + (home / "cache").string(), "TMPDIR=" + temporary.string(),
                                           "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent", "PATH=/usr/bin:/bin"};
        // A sanitizer build checks the application with the suite's own options, suppressions and
        // GLib allocator.
        for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "G_SLICE"}) {
            if (const char* value = std::getenv(name)) variables.push_back(std::string(name) + "=" + value);
        }
        return variables;
    }
};

bool isSettingsWindow(Display* display, Window window) { return windowName(display, window) == "Korimo Direz"; }

// Processes of the application's program that live in `home`.
int runningApplications(const std::filesystem::path& home) {
    int count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        std::error_code unreadable;
        if (std::filesystem::read_symlink(entry.path() / "exe", unreadable) != std::filesystem::path(PARLANTO_EXECUTABLE)) {
            continue;
        }
        std::ifstream file(entry.path() / "environ", std::ios::binary);
        std::string variable;
        while (std::getline(file, variable, '\0')) {
            if (variable == "HOME=" + home.string()) ++count;
        }
    }
    return count;
}

// Starts the real application on a display of its own, with a tray of our own, sees its tray icon
// dock and its settings window open, and quits it through its menu as a user would.
TEST(RunningApplication, ShowsTrayIconAndSettingsWindowAndQuitsThroughItsMenu) {
    if (!VirtualDisplay::available()) {
        GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb): the application cannot be started";
    }
    VirtualDisplay virtualDisplay;
    Display* display = virtualDisplay.display();
    ASSERT_NE(display, nullptr) << "Xvfb gave no display";
    const std::string displayName = virtualDisplay.name();
    const Window root = DefaultRootWindow(display);

    // Our own tray: whoever owns this selection embeds the icons that ask to be docked.
    const Window tray = XCreateSimpleWindow(display, root, 0, 0, 24, 24, 0, 0, 0);
    const Atom traySelection = XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False);
    const Atom trayOpcode = XInternAtom(display, "_NET_SYSTEM_TRAY_OPCODE", False);
    XSetSelectionOwner(display, traySelection, tray, CurrentTime);
    XEvent manager{};
    manager.xclient.type = ClientMessage;
    manager.xclient.window = root;
    manager.xclient.message_type = XInternAtom(display, "MANAGER", False);
    manager.xclient.format = 32;
    manager.xclient.data.l[0] = CurrentTime;
    manager.xclient.data.l[1] = static_cast<long>(traySelection);
    manager.xclient.data.l[2] = static_cast<long>(tray);
    XSendEvent(display, root, False, StructureNotifyMask, &manager);
    XFlush(display);

    const ApplicationHome home;
    Child application({PARLANTO_EXECUTABLE}, home.environment(displayName));

    Window icon = 0;
    EXPECT_TRUE(waitFor([&] {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == ClientMessage && event.xclient.message_type == trayOpcode &&
                event.xclient.data.l[1] == 0) {
                icon = static_cast<Window>(event.xclient.data.l[2]);
            }
        }
        return icon != 0;
    })) << "the tray icon never asked to be docked";
    const auto settingsWindow = [&](Window window) { return isSettingsWindow(display, window); };
    EXPECT_TRUE(waitFor([&] { return !shownWindows(display, settingsWindow).empty(); }))
        << "the settings window did not appear";

    const auto settings = shownWindows(display, settingsWindow);
    ASSERT_FALSE(settings.empty());
    // What the window shows on the X display: drawn content, kept as a test artifact.
    std::set<QRgb> colours;
    EXPECT_TRUE(waitFor([&] {
        const auto image = windowImage(display, settings.front());
        colours.clear();
        for (int y = 0; y < image.height(); y += 7) {
            for (int x = 0; x < image.width(); x += 7) colours.insert(image.pixel(x, y));
        }
        if (colours.size() < 8) return false;
        QDir().mkpath(PARLANTO_SCREENSHOT_DIR);
        image.save(QString(PARLANTO_SCREENSHOT_DIR) + "/running-settings-window.png");
        return true;
    })) << "the settings window drew nothing";

    // "Korimo Direz beenden" of the application menu, by its shortcut in the focused settings window.
    XSetInputFocus(display, settings.front(), RevertToParent, CurrentTime);
    std::optional<int> code;
    // Keys that arrive before the window has taken the focus change nothing: press until it ends.
    EXPECT_TRUE(waitFor([&] {
        pressControlAnd(display, XK_q);
        return (code = application.exitCode(500ms)).has_value();
    })) << "the application did not end through its menu";
    EXPECT_EQ(code, std::optional(0));
}

// A second start, as from the launcher, makes no second process: the running application shows
// its window again, restored when the user had minimised it. Without a tray the application opens
// its window at start.
TEST(RunningApplication, ASecondStartShowsTheRunningApplication) {
    if (!VirtualDisplay::available()) {
        GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb): the application cannot be started";
    }
    VirtualDisplay virtualDisplay;
    Display* display = virtualDisplay.display();
    ASSERT_NE(display, nullptr) << "Xvfb gave no display";
    const ApplicationHome home;
    Child first({PARLANTO_EXECUTABLE}, home.environment(virtualDisplay.name()));
    const auto settingsWindow = [&](Window window) { return isSettingsWindow(display, window); };
    ASSERT_TRUE(waitFor([&] { return shownWindows(display, settingsWindow).size() == 1; }))
        << "the settings window did not appear";
    const Window window = shownWindows(display, settingsWindow).front();

    // The user closes the window; the application goes on without it.
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = window;
    close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &close);
    XFlush(display);
    ASSERT_TRUE(waitFor([&] { return shownWindows(display, settingsWindow).empty(); })) << "the window did not close";
    EXPECT_FALSE(first.exitCode(0ms)) << "closing the window ended the application";

    Child second({PARLANTO_EXECUTABLE}, home.environment(virtualDisplay.name()));
    EXPECT_EQ(second.exitCode(60s), std::optional(0)) << "the second start did not end by itself";
    EXPECT_TRUE(waitFor([&] { return shownWindows(display, settingsWindow).size() == 1; }))
        << "the running application did not show its window";

    // The user minimises the window; the window manager (this test) hides it and marks it iconic.
    const Window shown = shownWindows(display, settingsWindow).front();
    const Atom state = XInternAtom(display, "WM_STATE", False);
    const long iconic[] = {IconicState, None};
    XUnmapWindow(display, shown);
    XChangeProperty(display, shown, state, state, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(iconic), 2);
    XFlush(display);
    ASSERT_TRUE(waitFor([&] { return shownWindows(display, settingsWindow).empty(); })) << "the window was not minimised";
    Child third({PARLANTO_EXECUTABLE}, home.environment(virtualDisplay.name()));
    EXPECT_EQ(third.exitCode(60s), std::optional(0)) << "the third start did not end by itself";
    EXPECT_TRUE(waitFor([&] { return shownWindows(display, settingsWindow).size() == 1; }))
        << "the running application left its minimised window minimised";
    EXPECT_EQ(runningApplications(home.path), 1);
    EXPECT_FALSE(first.exitCode(0ms));
}

// A home folder whose path leaves no room for the socket's name, and no runtime folder: a second
// start still ends and leaves the first running, through a socket in a folder of the user's own in
// the temporary folder or, where that folder's path is too long as well, through the lock alone.
TEST(RunningApplication, ASecondStartUnderALongHomeEndsAndLeavesTheFirstRunning) {
    if (!VirtualDisplay::available()) {
        GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb): the application cannot be started";
    }
    VirtualDisplay virtualDisplay;
    Display* display = virtualDisplay.display();
    ASSERT_NE(display, nullptr) << "Xvfb gave no display";
    const auto settingsWindow = [&](Window window) { return isSettingsWindow(display, window); };
    for (const bool longTemporaryFolder : {false, true}) {
        ApplicationHome home;
        home.home = home.path / std::string(90, 'h');
        if (longTemporaryFolder) home.temporary = home.home;
        std::filesystem::create_directories(home.home);
        {
            Child first({PARLANTO_EXECUTABLE}, home.environment(virtualDisplay.name()));
            ASSERT_TRUE(waitFor([&] { return shownWindows(display, settingsWindow).size() == 1; }))
                << "the settings window did not appear";

            Child second({PARLANTO_EXECUTABLE}, home.environment(virtualDisplay.name()));
            EXPECT_EQ(second.exitCode(60s), std::optional(0)) << "the second start did not end by itself";
            EXPECT_EQ(runningApplications(home.home), 1);
            EXPECT_FALSE(first.exitCode(0ms)) << "the first start ended";
        }
        ASSERT_TRUE(waitFor([&] { return shownWindows(display, settingsWindow).empty(); }));
    }
}

// Without a compositor nothing of a window is transparent: the pill's window has the capsule's
// shape, so the screen around the capsule shows what lies behind it, not a dark rectangle.
TEST(RunningApplication, ThePillStandsWithoutADarkRectangleOnAScreenWithoutACompositor) {
    if (!VirtualDisplay::available()) {
        GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb): the pill cannot be shown";
    }
    VirtualDisplay virtualDisplay(true);
    Display* display = virtualDisplay.display();
    ASSERT_NE(display, nullptr) << "Xvfb gave no display";
    const ApplicationHome home;
    Child pill({PILL_ON_DISPLAY}, home.environment(virtualDisplay.name()));
    const auto isPill = [&](Window window) { return windowName(display, window) == "Korimo Direz Pill"; };
    ASSERT_TRUE(waitFor([&] { return shownWindows(display, isPill).size() == 1; })) << "the pill did not appear";
    const Window window = shownWindows(display, isPill).front();

    // The screen where the pill's window stands, as the X server shows it; the window widens for
    // its words after it appeared, so where it stands is read anew each time.
    QImage screen;
    const QColor fill = QColor::fromRgbF(0.105f, 0.115f, 0.13f);
    EXPECT_TRUE(waitFor([&] {
        XWindowAttributes where;
        if (!XGetWindowAttributes(display, window, &where)) return false;
        XImage* pixels = XGetImage(display, DefaultRootWindow(display), where.x, where.y, where.width, where.height,
                                   AllPlanes, ZPixmap);
        if (!pixels) return false;
        screen = QImage(reinterpret_cast<const uchar*>(pixels->data), pixels->width, pixels->height,
                        pixels->bytes_per_line, QImage::Format_RGB32)
                     .copy();
        XDestroyImage(pixels);
        // Inside the capsule's rounded right end, clear of its symbol and words.
        return screen.pixelColor(screen.width() - 14, screen.height() / 2).rgb() == fill.rgb();
    })) << "the capsule was not drawn";
    QDir().mkpath(PARLANTO_SCREENSHOT_DIR);
    screen.save(QString(PARLANTO_SCREENSHOT_DIR) + "/running-pill-no-compositor.png");
    // The window's corners and the margin above the capsule show the white screen behind.
    for (const auto& point : {QPoint(1, 1), QPoint(screen.width() - 2, 1), QPoint(1, screen.height() - 2),
                              QPoint(screen.width() - 2, screen.height() - 2), QPoint(screen.width() / 2, 3)}) {
        EXPECT_EQ(screen.pixelColor(point), QColor(Qt::white)) << point.x() << "," << point.y();
    }
}

}  // namespace
