#include "Parlanto/Shell/XServerLoss.hpp"

#include <syslog.h>
#include <unistd.h>

#include <QGuiApplication>

#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include <atomic>

namespace parlanto::app {

namespace {

std::atomic<xcb_connection_t*> qtConnection{nullptr};
QtMessageHandler passedOn = nullptr;

[[noreturn]] void endAtOnce() {
    syslog(LOG_ERR, "the X server is gone: the application ends");
    _exit(1);
}

int endOnXlibLoss(Display*) { endAtOnce(); }

// Qt reads its own connection's events through XCB, not Xlib: it finds the loss on its main thread,
// warns and calls exit() there, whose destructors of static objects pull the libraries from under
// threads still at work (the formatter's warm-up at the start). Its warning comes first.
void endOnQtLoss(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (auto* connection = qtConnection.load(); connection && xcb_connection_has_error(connection)) endAtOnce();
    if (passedOn) passedOn(type, context, message);
}

}  // namespace

void endAtOnceWhenTheXServerGoes() {
    XSetIOErrorHandler(endOnXlibLoss);
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11) return;
    qtConnection = x11->connection();
    passedOn = qInstallMessageHandler(endOnQtLoss);
}

}  // namespace parlanto::app
