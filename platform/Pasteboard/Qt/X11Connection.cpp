#include "platform/Pasteboard/Qt/X11Connection.hpp"

#include <map>
#include <mutex>

#include <poll.h>
#include <unistd.h>

namespace platform::pasteboard {

namespace {

struct Registry {
    // Held by a close throughout, so that no connection opened meanwhile at the same address is
    // forgotten; Xlib may report the loss of the connection being closed on the closing thread.
    std::recursive_mutex lock;
    // The connections made here, and whether each was lost.
    std::map<Display*, bool> connections;
    XIOErrorHandler previous = nullptr;
};

// Never destroyed: a thread may find its connection lost while the process ends.
Registry& registry() {
    static auto* made = new Registry;
    return *made;
}

// Xlib calls this on the thread whose call found the connection lost, and ends the process once it
// returns unless the display's exit handler returns too.
int onLoss(Display* display) {
    auto& r = registry();
    {
        const std::lock_guard held(r.lock);
        if (const auto found = r.connections.find(display); found != r.connections.end()) {
            found->second = true;
            return 0;
        }
    }
    return r.previous ? r.previous(display) : 0;
}

void goOn(Display*, void*) {}

}  // namespace

Display* X11Connection::open() {
    auto& r = registry();
    static std::once_flag installed;
    std::call_once(installed, [&r] { r.previous = XSetIOErrorHandler(onLoss); });
    Display* display = XOpenDisplay(nullptr);
    if (!display) return nullptr;
    XSetIOErrorExitHandler(display, goOn, nullptr);
    const std::lock_guard held(r.lock);
    r.connections[display] = false;
    return display;
}

bool X11Connection::lost(Display* display) {
    auto& r = registry();
    const std::lock_guard held(r.lock);
    const auto found = r.connections.find(display);
    return found != r.connections.end() && found->second;
}

void X11Connection::close(Display* display) {
    auto& r = registry();
    const std::lock_guard held(r.lock);
    pollfd descriptor{ConnectionNumber(display), POLLIN, 0};
    const bool gone =
        r.connections[display] || (poll(&descriptor, 1, 0) == 1 && (descriptor.revents & (POLLHUP | POLLERR)) != 0);
    // Xlib waits without end to close a connection that is gone: only its descriptor is closed.
    if (gone) {
        ::close(ConnectionNumber(display));
    } else {
        XCloseDisplay(display);
    }
    r.connections.erase(display);
}

}  // namespace platform::pasteboard
