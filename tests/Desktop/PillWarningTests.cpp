#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/Desktop/ScreenReader.hpp"
#include "tests/support/DesktopSession.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace parlanto::app {
namespace {

using namespace std::chrono_literals;
using testsupport::DesktopSession;

// The pill's window as the X server shows it, while it is mapped.
std::optional<XWindowAttributes> shownPill(Display* display) {
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    std::optional<XWindowAttributes> pill;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return pill;
    for (unsigned index = 0; index < count; ++index) {
        char* name = nullptr;
        XWindowAttributes attributes;
        if (XFetchName(display, children[index], &name) && name && std::string(name) == "Korimo Direz Pill" &&
            XGetWindowAttributes(display, children[index], &attributes) && attributes.map_state == IsViewable) {
            pill = attributes;
        }
        if (name) XFree(name);
    }
    if (children) XFree(children);
    return pill;
}

// Light pixels (the pill's words and symbols) in `area` of the screen, as the X server shows it.
int lightPixels(Display* display, int x, int y, int width, int height) {
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, width, height, AllPlanes, ZPixmap);
    if (!image) return 0;
    int light = 0;
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            const unsigned long pixel = XGetPixel(image, column, row);
            if (((pixel >> 16) & 0xff) > 0xc0 && ((pixel >> 8) & 0xff) > 0xc0 && (pixel & 0xff) > 0xc0) ++light;
        }
    }
    XDestroyImage(image);
    return light;
}

// A dictation was inserted and confirmed, while a screen reader runs. Where the user's clipboard
// from before is lost (too large to keep, or taken over by another program), the pill says so in
// words beside its symbol, on screen for as long as it stays, and the screen reader hears it once;
// a plain success stays the narrow pill with its check mark.
TEST(PillWarningWithAScreenReader, ALostClipboardIsSaidInWordsOnThePill) {
    if (const auto missing = DesktopSession::missingProgram(true)) {
        GTEST_SKIP() << *missing << " is not installed (packages xvfb, dbus, at-spi2-core)";
    }
    DesktopSession session(true);
    ScreenReader reader;
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const auto waitFor = [&reader](const std::function<bool()>& done, std::chrono::milliseconds limit) {
        for (const auto end = std::chrono::steady_clock::now() + limit; !done(); reader.listen(20ms)) {
            if (std::chrono::steady_clock::now() > end) return false;
        }
        return true;
    };

    struct Case {
        std::string previousClipboard;
        std::string status;
    };
    const std::vector<Case> cases{
        {"notRestored", "Eingefügt. Vorherige Zwischenablage konnte nicht wiederhergestellt werden."},
        {"tooLarge", "Eingefügt. Vorherige Zwischenablage zu groß, nicht erhalten."},
        {"kept", "Eingefügt"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.previousClipboard);
        const bool warns = test.previousClipboard != "kept";
        testsupport::TemporaryDirectory home;
        const auto folder = home.path().string();
        auto pill = session.launch({PILL_ON_DISPLAY, "--delivered", test.previousClipboard},
                                   {"HOME=" + folder, "XDG_CONFIG_HOME=" + folder + "/config",
                                    "XDG_DATA_HOME=" + folder + "/data", "XDG_CACHE_HOME=" + folder + "/cache",
                                    "QT_QPA_PLATFORM=xcb"});
        ASSERT_TRUE(waitFor([&] { return shownPill(display).has_value(); }, 60s)) << "the pill never showed";
        const auto shownAt = std::chrono::steady_clock::now();

        // The words as drawn, every time the pill is looked at until it goes: in the accessibility
        // tree they stand in a label, beside the notification that the screen reader hears.
        int looks = 0;
        int wordless = 0;
        int widest = 0;
        int mostLight = 0;
        EXPECT_TRUE(waitFor([&] {
            const auto window = shownPill(display);
            if (!window) return true;
            ++looks;
            widest = std::max(widest, window->width);
            const auto words = reader.visibleNames(pill.pid(), "Eingefügt");
            if (std::ranges::count(words, test.status) < 2) ++wordless;
            // Right of the state button and left of the capsule's rounded end: where the words stand.
            const int capsuleHeight = window->height - 16;
            const int wordsWidth = window->width - 8 - capsuleHeight / 2 - 46;
            if (wordsWidth > 0) {
                mostLight = std::max(mostLight,
                                     lightPixels(display, window->x + 46, window->y + 8, wordsWidth, capsuleHeight));
            }
            return false;
        }, 60s)) << "the pill never went";
        const auto shownFor = std::chrono::steady_clock::now() - shownAt;

        const auto heard = reader.notifications(pill.pid());
        EXPECT_EQ(std::ranges::count(heard, test.status), 1) << (heard.empty() ? "nothing heard" : heard.back());
        if (warns) {
            EXPECT_GT(looks, 0);
            // The accessibility tree follows the window a moment late: the words may be missing from
            // it at the first look.
            EXPECT_LE(wordless, 1) << "of " << looks << " looks";
            EXPECT_GT(widest, 144) << "the pill did not widen for its words";
            EXPECT_GT(mostLight, 40) << "no words drawn beside the symbol";
            // Longer than a plain success's 1.5 s: the warning stays to be read.
            EXPECT_GT(shownFor, 3s);
        } else {
            EXPECT_EQ(widest, 144);
            EXPECT_EQ(wordless, looks) << "a plain success says its status in words";
        }
    }
    XCloseDisplay(display);
}

}  // namespace
}  // namespace parlanto::app
