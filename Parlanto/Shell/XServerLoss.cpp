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
std::atomic<bool> qtConnected{false};
QtMessageHandler passedOn = nullptr;

[[noreturn]] void endAtOnce() {
    syslog(LOG_ERR, "the X server is gone: the application ends");
    _exit(1);
}

int endOnXlibLoss(Display*) { endAtOnce(); }

bool serverReachable() {
    auto* connection = xcb_connect(nullptr, nullptr);
    const bool reached = !xcb_connection_has_error(connection);
    xcb_disconnect(connection);
    return reached;
}

// Qt reads its own connection's events through XCB, not Xlib: it finds the loss on its main thread,
// warns and calls exit() there, whose destructors of static objects pull the libraries from under
// threads still at work (the formatter's warm-up at the start). Its warning comes first. Before it
// has connected, a server gone before or as it connected is its fatal error.
void endOnQtLoss(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (auto* connection = qtConnection.load(); connection && xcb_connection_has_error(connection)) endAtOnce();
    if (type == QtFatalMsg && !qtConnected && !serverReachable()) endAtOnce();
    if (passedOn) passedOn(type, context, message);
}

}  // namespace

void endAtOnceWhenTheXServerGoes() {
    XSetIOErrorHandler(endOnXlibLoss);
    passedOn = qInstallMessageHandler(endOnQtLoss);
}

void followQtsConnection() {
    if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) qtConnection = x11->connection();
    qtConnected = true;
}

}  // namespace parlanto::app
