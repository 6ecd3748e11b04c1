#include "Parlanto/Shell/XServerLoss.hpp"

#include <syslog.h>
#include <unistd.h>

#include <X11/Xlib.h>

namespace parlanto::app {

namespace {

int endAtOnce(Display*) {
    syslog(LOG_ERR, "the X server is gone: the application ends");
    _exit(1);
}

}  // namespace

void endAtOnceWhenTheXServerGoes() { XSetIOErrorHandler(endAtOnce); }

}  // namespace parlanto::app
