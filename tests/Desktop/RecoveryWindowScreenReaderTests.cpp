#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <atspi/atspi.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "platform/Accessibility/ATSPI/ATSPIAccessibility.hpp"
#include "platform/Accessibility/AXAttribute.hpp"
#include "tests/Desktop/ScreenReader.hpp"
#include "tests/support/DesktopSession.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace parlanto::app {
namespace {

using namespace std::chrono_literals;
using platform::accessibility::AXUIElementRef;
using testsupport::DesktopSession;

// Where the window titled `title` is on the screen, if it is shown.
std::optional<std::pair<XPoint, XPoint>> windowArea(Display* display, const std::string& title) {
    // A window the tree lists may be gone by the time it is asked about (a closing window, a tooltip):
    // that is no error of the test's.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    std::optional<std::pair<XPoint, XPoint>> area;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return std::nullopt;
    for (unsigned index = 0; index < count && !area; ++index) {
        XWindowAttributes attributes;
        char* name = nullptr;
        if (XGetWindowAttributes(display, children[index], &attributes) && attributes.map_state == IsViewable &&
            XFetchName(display, children[index], &name) && name && title == name) {
            area.emplace(XPoint{static_cast<short>(attributes.x), static_cast<short>(attributes.y)},
                         XPoint{static_cast<short>(attributes.x + attributes.width),
                                static_cast<short>(attributes.y + attributes.height)});
        }
        if (name) XFree(name);
    }
    if (children) XFree(children);
    return area;
}

bool windowShown(Display* display, const std::string& title) { return windowArea(display, title).has_value(); }

// Moves the pointer to (x, y) of the screen, as a hand on the mouse does.
void pointTo(Display* display, int x, int y) {
    XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, x, y);
    XFlush(display);
}

// The role of the element of `pid` that holds the focus, if any.
std::optional<std::string> focusedRole(platform::accessibility::ATSPIAccessibility& accessibility, pid_t pid) {
    const auto application = accessibility.createApplication(pid);
    if (!application) return std::nullopt;
    const auto found = application->copyAttributeValue(platform::accessibility::AXAttribute::focusedUIElement);
    if (!found.value) return std::nullopt;
    const auto element = std::get<AXUIElementRef>(*found.value);
    const auto role = element->copyAttributeValue(platform::accessibility::AXAttribute::role);
    return role.value ? std::get<std::string>(*role.value) : std::string();
}

// Sets a property of the desktop's accessibility status (org.a11y.Status) on the session bus.
void setAccessibilityStatus(const std::string& property, bool on) {
    const auto command = "dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus "
                         "org.freedesktop.DBus.Properties.Set string:org.a11y.Status string:" +
                         property + " variant:boolean:" + (on ? "true" : "false") + " > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << property;
}

// Whether `done` holds within `limit`, handing this process's accessibility events on meanwhile.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    for (const auto end = std::chrono::steady_clock::now() + limit; !done();) {
        if (std::chrono::steady_clock::now() > end) return false;
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The application, from a home of its own, with a recording that fails and the failure's window
// shown without the focus; `arguments` are the program's further arguments.
testsupport::SpawnedProcess failingApplication(const DesktopSession& session, const testsupport::TemporaryDirectory& home,
                                               std::vector<std::string> arguments = {}) {
    const auto folder = home.path().string();
    arguments.insert(arguments.begin(), {PILL_ON_DISPLAY, "--failed-recording"});
    return session.launch(arguments,
                          {"HOME=" + folder, "XDG_CONFIG_HOME=" + folder + "/config", "XDG_DATA_HOME=" + folder + "/data",
                           "XDG_CACHE_HOME=" + folder + "/cache", "QT_QPA_PLATFORM=xcb"},
                          (home.path() / "failed.log").string());
}

// A recording fails while the user types in another application, with a screen reader running. The
// recovery window comes up without taking the focus from the text field, the screen reader hears its
// title and the first line of its explanation, and the window waits past its usual five seconds for
// the user to come to it.
TEST(RecoveryWindowWithAScreenReader, AFailureIsAnnouncedLeavesTheFocusAndWaits) {
    if (const auto missing = DesktopSession::missingProgram(true)) {
        GTEST_SKIP() << *missing << " is not installed (packages xvfb, dbus, at-spi2-core)";
    }
    DesktopSession session(true);
    ScreenReader reader;
    platform::accessibility::ATSPIAccessibility accessibility;
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);

    auto field = session.launch({DESKTOP_TEXT_FIELD, "--text", "Notiz"},
                                {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1", "QT_QPA_PLATFORM=xcb"});
    const auto typing = [&] {
        return focusedRole(accessibility, field.pid()) == platform::accessibility::AXRole::textField;
    };
    ASSERT_TRUE(waitFor(typing, 30s)) << "the text field never held the focus";

    testsupport::TemporaryDirectory home;
    auto failed = failingApplication(session, home);
    const std::string announced = "Aufnahme fehlgeschlagen: Kein Mikrofon gefunden.";
    if (!waitFor([&] { return !reader.notifications(failed.pid()).empty(); }, 30s)) {
        std::ifstream log(home.path() / "failed.log");
        ADD_FAILURE() << "the screen reader heard nothing; the application wrote:\n" << log.rdbuf();
    }
    const auto heard = reader.notifications(failed.pid());
    EXPECT_NE(std::ranges::find(heard, announced), heard.end()) << (heard.empty() ? "" : heard.back());
    EXPECT_TRUE(windowShown(display, "Korimo Direz Ergebnis"));
    EXPECT_TRUE(typing()) << "the text field lost the focus";

    // Past the countdown's five seconds the window still waits for the reader.
    reader.listen(7s);
    EXPECT_TRUE(windowShown(display, "Korimo Direz Ergebnis"));
    EXPECT_TRUE(typing());

    // It was told once: of what came on screen, only the notification is read as it appears, and
    // not in a dialog, whose name and role a screen reader reads before it.
    std::vector<std::string> toldOnAppearing;
    for (const auto& [role, name, window] : reader.appeared(failed.pid())) {
        if (role == "dialog" || role == "alert" || role == "notification") {
            toldOnAppearing.push_back(role + " " + name + (window.empty() ? "" : " in a " + window));
        }
    }
    EXPECT_EQ(toldOnAppearing, std::vector<std::string>{"notification " + announced + " in a frame"});
    XCloseDisplay(display);
}

// The desktop's accessibility is on, as this application switches it on itself to read other
// applications' fields, and Qt puts the application on the accessibility bus; the application
// itself listens to the bus's window events, as it does once it has delivered a dictation; but no
// screen reader runs. A failed recording's window closes after its countdown. A screen reader that
// starts later is heard of: the next failure's window waits for its user.
TEST(RecoveryWindowWithAScreenReader, WithoutOneTheCountdownRunsThoughAccessibilityIsOn) {
    if (const auto missing = DesktopSession::missingProgram(true)) {
        GTEST_SKIP() << *missing << " is not installed (packages xvfb, dbus, at-spi2-core)";
    }
    DesktopSession session(true);
    setAccessibilityStatus("IsEnabled", true);
    setAccessibilityStatus("ScreenReaderEnabled", false);
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const auto shown = [&] { return windowShown(display, "Korimo Direz Ergebnis"); };

    testsupport::TemporaryDirectory home;
    const auto again = home.path() / "again";
    auto failed = failingApplication(session, home, {"--listening", "--again-when", again.string()});
    ASSERT_TRUE(waitFor(shown, 30s)) << "the recovery window never showed";
    EXPECT_TRUE(waitFor([&] { return !shown(); }, 30s)) << "the window waits for a screen reader that is not there";

    setAccessibilityStatus("ScreenReaderEnabled", true);
    std::ofstream(again).put('\n');
    ASSERT_TRUE(waitFor(shown, 30s)) << "the second failure's window never showed";
    std::this_thread::sleep_for(7s);
    EXPECT_TRUE(shown()) << "the window did not wait for the screen reader that started";
    XCloseDisplay(display);
}

// A program of the desktop listening to the accessibility bus through the AT-SPI client library, as
// on-screen keyboards, magnifiers and screen readers do: registered for `events` while it lives.
class Listener {
public:
    explicit Listener(std::vector<std::string> events)
        : events_(std::move(events)),
          listener_(atspi_event_listener_new([](AtspiEvent* event, void*) { g_boxed_free(ATSPI_TYPE_EVENT, event); },
                                             nullptr, nullptr)) {
        for (const auto& event : events_) EXPECT_TRUE(atspi_event_listener_register(listener_, event.c_str(), nullptr)) << event;
    }
    ~Listener() {
        for (const auto& event : events_) atspi_event_listener_deregister(listener_, event.c_str(), nullptr);
        g_object_unref(listener_);
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

private:
    std::vector<std::string> events_;
    AtspiEventListener* listener_;
};

// The desktop's screen-reader switch is off, as where Orca was started by hand or by XFCE, KDE or
// MATE. Programs that follow the focus and the caret, as on-screen keyboards and magnifiers do, are
// no screen reader: with each of them listening, a failed recording's window closes after its
// countdown. Orca, listening from its start to what comes on screen and to names that change, is
// one: the window waits for its user, however often a pointer passes over it on its way elsewhere.
TEST(RecoveryWindowWithAScreenReader, OnlyAProgramThatHearsWhatComesOnScreenHoldsTheWindow) {
    if (const auto missing = DesktopSession::missingProgram(true)) {
        GTEST_SKIP() << *missing << " is not installed (packages xvfb, dbus, at-spi2-core)";
    }
    DesktopSession session(true);
    setAccessibilityStatus("IsEnabled", true);
    setAccessibilityStatus("ScreenReaderEnabled", false);
    atspi_init();
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const std::string title = "Korimo Direz Ergebnis";
    const auto shown = [&] { return windowShown(display, title); };

    testsupport::TemporaryDirectory home;
    const auto again = home.path() / "again";
    std::optional<testsupport::SpawnedProcess> failed;
    // The first failure comes as the application starts, each further one when asked for.
    const auto fail = [&] {
        if (failed) {
            std::ofstream(again).put('\n');
        } else {
            failed.emplace(failingApplication(session, home, {"--again-when", again.string()}));
        }
        return waitFor(shown, 30s);
    };

    const std::vector<std::pair<std::string, std::vector<std::string>>> followers{
        {"caribou", {"object:state-changed:focused", "focus:", "object:text-caret-moved"}},
        {"onboard", {"object:state-changed:focused", "focus:", "object:text-changed:insert", "object:text-changed:delete",
                     "object:text-caret-moved"}},
        {"a magnifier", {"focus:", "object:state-changed:", "object:text-caret-moved", "window:activate"}},
    };
    for (const auto& [program, events] : followers) {
        Listener follower(events);
        ASSERT_TRUE(fail()) << "the recovery window never showed beside " << program;
        EXPECT_TRUE(waitFor([&] { return !shown(); }, 30s)) << "the window waits beside " << program;
    }

    Listener keyboard(followers.front().second);
    Listener orca({"focus:", "window:activate", "window:deactivate", "object:children-changed:add",
                   "object:children-changed:remove", "object:property-change:accessible-name", "object:state-changed:",
                   "object:text-caret-moved", "object:text-changed:", "object:active-descendant-changed",
                   "document:load-complete", "mouse:button"});
    ASSERT_TRUE(fail()) << "the recovery window never showed beside the screen reader";
    // Past the countdown's five seconds the window still waits for the reader.
    waitFor([] { return false; }, 7s);
    const auto area = windowArea(display, title);
    ASSERT_TRUE(area) << "the window did not wait for the screen reader started without the switch";

    // The pointer comes over the window and goes again: the window still waits.
    const auto& [topLeft, bottomRight] = *area;
    pointTo(display, (topLeft.x + bottomRight.x) / 2, (topLeft.y + bottomRight.y) / 2);
    waitFor([] { return false; }, 1s);
    pointTo(display, topLeft.x > 10 ? topLeft.x / 2 : bottomRight.x + 10, topLeft.y > 10 ? topLeft.y / 2 : bottomRight.y + 10);
    waitFor([] { return false; }, 7s);
    EXPECT_TRUE(shown()) << "a pointer passing over the window ended the wait for the screen reader's user";
    XCloseDisplay(display);
}

// No screen reader runs. The pointer resting on a failed recording's window holds it, and its
// countdown runs on once the pointer leaves. A window that comes up where the pointer rests was not
// gone to: it closes after its countdown as if the pointer were elsewhere.
TEST(RecoveryWindowUnderThePointer, OnlyAPointerThatCameOverItHoldsTheWindow) {
    if (const auto missing = DesktopSession::missingProgram(true)) {
        GTEST_SKIP() << *missing << " is not installed (packages xvfb, dbus, at-spi2-core)";
    }
    DesktopSession session(true);
    setAccessibilityStatus("ScreenReaderEnabled", false);
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const std::string title = "Korimo Direz Ergebnis";
    const auto shown = [&] { return windowShown(display, title); };
    const auto gone = [&] { return !shown(); };
    pointTo(display, 1, 1);

    testsupport::TemporaryDirectory home;
    const auto again = home.path() / "again";
    auto failed = failingApplication(session, home, {"--again-when", again.string()});
    ASSERT_TRUE(waitFor(shown, 30s)) << "the recovery window never showed";
    const auto area = windowArea(display, title);
    ASSERT_TRUE(area);
    const auto& [topLeft, bottomRight] = *area;
    const short x = (topLeft.x + bottomRight.x) / 2;
    const short y = (topLeft.y + bottomRight.y) / 2;
    pointTo(display, x, y);
    waitFor([] { return false; }, 7s);
    EXPECT_TRUE(shown()) << "the window closed under the pointer resting on it";
    pointTo(display, 1, 1);
    EXPECT_TRUE(waitFor(gone, 30s)) << "the window stays after the pointer left it";

    pointTo(display, x, y);
    std::ofstream(again).put('\n');
    ASSERT_TRUE(waitFor(shown, 30s)) << "the second failure's window never showed";
    const auto next = windowArea(display, title);
    ASSERT_TRUE(next && next->first.x <= x && x < next->second.x && next->first.y <= y && y < next->second.y)
        << "the window came up away from the pointer";
    EXPECT_TRUE(waitFor(gone, 30s)) << "a pointer at rest where the window came up holds it";
    XCloseDisplay(display);
}

}  // namespace
}  // namespace parlanto::app
