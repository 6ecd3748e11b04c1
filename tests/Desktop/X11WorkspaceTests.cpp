#include "platform/Workspace/X11/X11Workspace.hpp"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "tests/support/DesktopSession.hpp"
#include "tests/support/ScopedEnvironment.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace platform::workspace {
namespace {

using namespace std::chrono_literals;

// The focused application once it is the one of `pid`, or as it stands after 20 s.
std::optional<RunningApplication> frontmostOnceItIs(X11Workspace& workspace, pid_t pid) {
    std::optional<RunningApplication> front;
    for (const auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(20ms)) {
        front = workspace.frontmostApplication();
        if (front && front->processIdentifier == pid) break;
    }
    return front;
}

// A window's title names its document or mail; the focused application is named by its desktop
// entry (here found through StartupWMClass), never by the title.
TEST(X11WorkspaceTest, NamesTheFocusedApplicationByItsDesktopEntryNeverByItsTitle) {
    if (const auto missing = testsupport::DesktopSession::missingProgram(false)) GTEST_SKIP() << *missing << " is missing";
    testsupport::TemporaryDirectory data;
    std::filesystem::create_directories(data / "applications");
    std::ofstream(data / "applications/org.example.Field.desktop")
        << "[Desktop Entry]\nType=Application\nExec=true\nName=Field\nName[de]=Testfeld\n"
           "StartupWMClass=DesktopTextField\n";
    testsupport::ScopedEnvironment environment;
    environment.set("XDG_DATA_HOME", data.path()).set("XDG_DATA_DIRS", (data / "none").string());

    testsupport::DesktopSession session(false);
    const auto field = session.launch({DESKTOP_TEXT_FIELD, "--title", "Kontoauszug 4711 - vertraulich"},
                                      {"QT_QPA_PLATFORM=xcb"});
    X11Workspace workspace("com.tarvello.Parlanto");
    std::optional<RunningApplication> front = frontmostOnceItIs(workspace, field.pid());
    ASSERT_TRUE(front);
    EXPECT_EQ(front->processIdentifier, field.pid());
    EXPECT_EQ(front->bundleIdentifier, "org.example.Field");
    EXPECT_EQ(front->localizedName, "Testfeld");

    // An application id that names no desktop entry, as LibreOffice's windows carry one for all
    // its programs: the window's class still finds the entry.
    Display* display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    const std::string suite = "org.example";
    XChangeProperty(display, front->window, XInternAtom(display, "_GTK_APPLICATION_ID", False),
                    XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(suite.data()), static_cast<int>(suite.size()));
    XSync(display, False);
    XCloseDisplay(display);
    front = workspace.frontmostApplication();
    ASSERT_TRUE(front);
    EXPECT_EQ(front->bundleIdentifier, "org.example.Field");
    EXPECT_EQ(front->localizedName, "Testfeld");
}

// A window may name another program's entry by its class. Where its process can be read, a program
// that is no terminal emulator leaves the entry's word; where it cannot (gone, or in another process
// namespace), the entry no longer tells whether a terminal emulator runs in the window.
TEST(X11WorkspaceTest, AWindowWhoseProcessCannotBeReadLeavesUnknownWhetherItIsATerminal) {
    if (const auto missing = testsupport::DesktopSession::missingProgram(false)) GTEST_SKIP() << *missing << " is missing";
    testsupport::TemporaryDirectory data;
    std::filesystem::create_directories(data / "applications");
    std::ofstream(data / "applications/org.example.Field.desktop")
        << "[Desktop Entry]\nType=Application\nExec=true\nName=Field\nStartupWMClass=DesktopTextField\n";
    testsupport::ScopedEnvironment environment;
    environment.set("XDG_DATA_HOME", data.path()).set("XDG_DATA_DIRS", (data / "none").string());

    testsupport::DesktopSession session(false);
    const auto field = session.launch({DESKTOP_TEXT_FIELD}, {"QT_QPA_PLATFORM=xcb"});
    X11Workspace workspace("com.tarvello.Parlanto");
    std::optional<RunningApplication> front = frontmostOnceItIs(workspace, field.pid());
    ASSERT_TRUE(front && front->processIdentifier == field.pid());
    EXPECT_TRUE(front->hasDesktopEntry);

    // No process has the highest process id.
    unsigned long none = 0;
    std::ifstream("/proc/sys/kernel/pid_max") >> none;
    ASSERT_GT(none, 0u);
    Display* display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    XChangeProperty(display, front->window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&none), 1);
    XSync(display, False);
    XCloseDisplay(display);
    front = workspace.frontmostApplication();
    ASSERT_TRUE(front);
    EXPECT_EQ(front->processIdentifier, static_cast<pid_t>(none));
    EXPECT_EQ(front->bundleIdentifier, "org.example.Field");
    EXPECT_FALSE(front->terminal);
    EXPECT_FALSE(front->hasDesktopEntry);
}

}  // namespace
}  // namespace platform::workspace
