#pragma once

namespace parlanto::app {

// Ends the application at once, with status 1 and without running any destructor, from whichever
// thread first finds its connection to the X server lost, Qt's own or one of Xlib's, or when Qt
// cannot connect at all as the QApplication is made. Xlib's own handling, and Qt's, end the process
// with exit() on that thread while others still run (two threads in exit() at once, or a static
// object destroyed under a thread that uses it, crash the process), or, where Qt finds no server to
// connect to, with its fatal error and a core. Call before the QApplication is made; the
// connections made to outlive their loss (the clipboard watch's) still do.
void endAtOnceWhenTheXServerGoes();
// Follows Qt's own connection from here on; call once the QApplication is made.
void followQtsConnection();

}  // namespace parlanto::app
