#pragma once

namespace parlanto::app {

// Ends the application at once, from whichever thread first finds its connection to the X server
// lost. Xlib's own handling, and Qt's, which hands on to it, end the process with exit() on that
// thread, and Qt's main thread does the same on its own connection: two threads in exit() at once
// crash the process. Call once the QApplication is made; the connections made to outlive their loss
// (the clipboard watch's) still do.
void endAtOnceWhenTheXServerGoes();

}  // namespace parlanto::app
