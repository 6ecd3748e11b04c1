/*
 * Launches openbox in a test desktop session and polls the root window, every 10 ms for up to 20
 * s, until the window manager announces itself.
 */
#include "tests/Desktop/WindowManager.hpp"

#include <chrono>
#include <thread>

namespace parlanto::app {

std::optional<testsupport::SpawnedProcess> startWindowManager(testsupport::DesktopSession& session, Display* display) {
    using namespace std::chrono_literals;
    auto manager = session.launch({*testsupport::DesktopSession::program("openbox"), "--sm-disable"});
    // False creates the atom if openbox has not interned it yet, so polling can begin immediately.
    const Atom supporting = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    for (const auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(10ms)) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // A missing property leaves count at 0, which means keep waiting.
        XGetWindowProperty(display, DefaultRootWindow(display), supporting, 0, 1, False, AnyPropertyType, &type,
                           &format, &count, &after, &data);
        // Freed before the count check so the early return cannot leak it.
        if (data) XFree(data);
        if (count > 0) return manager;
    }
    return std::nullopt;
}

}  // namespace parlanto::app
