/*
 * Lends out X display connections and takes them back through one process-wide list guarded by a
 * mutex. A connection leaves the list while a reader uses it and returns through give(), so the
 * lock covers the list and not the X traffic. The name returned by take() must come back with the
 * connection, since later lookups match on it.
 */
#include "platform/Pasteboard/Qt/X11ReaderConnections.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/Pasteboard/Qt/X11Connection.hpp"

namespace platform::pasteboard {

namespace {

struct Kept {
    std::mutex lock;
    std::vector<std::pair<Display*, std::string>> connections;
};

// Never destroyed: a reader may end while the process ends.
Kept& kept() {
    static auto* made = new Kept;
    return *made;
}

// Finding and erasing happen under one lock, so two threads cannot get the same connection.
Display* takeKept(const std::string& name) {
    auto& k = kept();
    const std::lock_guard held(k.lock);
    const auto found = std::find_if(k.connections.begin(), k.connections.end(),
                                    [&](const auto& connection) { return connection.second == name; });
    if (found == k.connections.end()) return nullptr;
    Display* display = found->first;
    k.connections.erase(found);
    return display;
}

}  // namespace

std::pair<Display*, std::string> X11ReaderConnections::take() {
    const char* named = std::getenv("DISPLAY");
    const std::string name = named ? named : "";
    while (Display* display = takeKept(name)) {
        // Whatever came for the windows of the readers before is of no use.
        while (!X11Connection::lost(display) && XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
        }
        // Asked again because reading the pending events can itself reveal that the connection
        // broke while it lay idle; the loop then tries the next one kept.
        if (!X11Connection::lost(display)) return {display, name};
        X11Connection::close(display);
    }
    return {X11Connection::open(), name};
}

void X11ReaderConnections::give(Display* display, std::string name) {
    if (X11Connection::lost(display)) {
        X11Connection::close(display);
        return;
    }
    auto& k = kept();
    const std::lock_guard held(k.lock);
    k.connections.emplace_back(display, std::move(name));
}

}  // namespace platform::pasteboard
