#include "Parlanto/Shell/LinuxSystemAccess.hpp"

#include <system_error>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>

namespace parlanto::app {

namespace {

// ALSA names capture devices "pcmC<card>D<device>c".
bool hasCaptureDevice() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/snd", error)) {
        const auto name = entry.path().filename().string();
        if (name.starts_with("pcmC") && name.ends_with('c')) return true;
    }
    return false;
}

// The accessibility bus that text fields are read and checked through, asked with a short timeout
// so that a hung session bus never blocks the main thread for long.
bool accessibilityBusReachable() {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    const auto reply = bus.call(
        QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress"), QDBus::Block, 200);
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           !reply.arguments().front().toString().isEmpty();
}

}  // namespace

LinuxSystemAccess::LinuxSystemAccess() {
    QDBusConnection::systemBus().connect("org.freedesktop.login1", "/org/freedesktop/login1",
                                         "org.freedesktop.login1.Manager", "PrepareForSleep", this,
                                         SLOT(prepareForSleep(bool)));
}

MicrophoneAuthorization LinuxSystemAccess::microphoneAuthorization() {
    return hasCaptureDevice() ? MicrophoneAuthorization::authorized : MicrophoneAuthorization::denied;
}

void LinuxSystemAccess::requestMicrophoneAccess(std::function<void(bool)> answer) { answer(hasCaptureDevice()); }

bool LinuxSystemAccess::accessibilityTrusted(bool) {
    // The shortcut and the paste keystroke need an X11 session.
    return QGuiApplication::platformName() == "xcb" && accessibilityBusReachable();
}

int LinuxSystemAccess::runningApplications(const std::string&) { return 0; }

std::optional<std::filesystem::path> LinuxSystemAccess::installedApplication(const std::string&) {
    return std::nullopt;
}

void LinuxSystemAccess::openApplication(const std::filesystem::path& location) {
    QProcess::startDetached(QString::fromStdString(location.string()), {});
}

void LinuxSystemAccess::openSettingsPane(SettingsPane pane) {
    if (pane != SettingsPane::microphone) return;
    const auto program = QStandardPaths::findExecutable("gnome-control-center");
    if (!program.isEmpty()) QProcess::startDetached(program, {"sound"});
}

void LinuxSystemAccess::observe(std::function<void(SystemEvent)> handler) { handlers_.push_back(std::move(handler)); }

void LinuxSystemAccess::prepareForSleep(bool sleeping) {
    for (const auto& handler : handlers_) handler(sleeping ? SystemEvent::willSleep : SystemEvent::didWake);
}

}  // namespace parlanto::app
