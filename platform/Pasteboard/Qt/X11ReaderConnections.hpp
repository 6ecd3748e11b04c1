#pragma once

#include <string>
#include <utility>

#include <X11/Xlib.h>

namespace platform::pasteboard {

// The connections of the selection readers, each kept once its reader is done for a later reader on
// the same display. A connection closed gives its resource numbers to the next client the server
// takes, whose first window then has the number of the closed one's: an owner still answering a read
// given up, or still handing a large answer over in pieces, would write into that window. A kept
// connection numbers each window it makes anew. As many are kept as readers were open at once.
class X11ReaderConnections {
public:
    // A connection to the display named by DISPLAY, kept or new, with that name; none when the display
    // cannot be reached.
    static std::pair<Display*, std::string> take();
    // Keeps `display`, which `take` gave under `name`, unless it was lost.
    static void give(Display* display, std::string name);
};

}  // namespace platform::pasteboard
