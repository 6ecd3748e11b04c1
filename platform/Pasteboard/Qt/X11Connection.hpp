#pragma once

#include <X11/Xlib.h>

namespace platform::pasteboard {

// An Xlib connection to the display named by DISPLAY whose loss (the X server gone, or the
// connection closed by it) ends what uses it, not the process: Xlib's own handling of a lost
// connection, and Qt's, which hands it on, end the process. On a lost connection every call
// returns at once without an answer.
class X11Connection {
public:
    // None when the display cannot be reached.
    static Display* open();
    // Whether the connection of `display`, which `open` made, was lost.
    static bool lost(Display* display);
    // Closes `display`, which `open` made; of a lost connection only its descriptor, as Xlib cannot.
    static void close(Display* display);
};

}  // namespace platform::pasteboard
