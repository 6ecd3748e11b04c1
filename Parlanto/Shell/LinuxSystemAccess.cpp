#include "Parlanto/Shell/LinuxSystemAccess.hpp"

#include <optional>
#include <system_error>

#include <QDBusConnection>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>

#include "Parlanto/Shell/AccessibilityStatus.hpp"

namespace parlanto::app {

LinuxSystemAccess::LinuxSystemAccess(std::function<bool(bool refresh)> microphone) : microphone_(std::move(microphone)) {
    QDBusConnection::systemBus().connect("org.freedesktop.login1", "/org/freedesktop/login1",
                                         "org.freedesktop.login1.Manager", "PrepareForSleep", this,
                                         SLOT(prepareForSleep(bool)));
}

// Nobody denies the microphone on Linux: without an input it stays undetermined, and asking again
// looks for one again.
MicrophoneAuthorization LinuxSystemAccess::microphoneAuthorization() {
    return microphone_(false) ? MicrophoneAuthorization::authorized : MicrophoneAuthorization::undetermined;
}

void LinuxSystemAccess::requestMicrophoneAccess(std::function<void(bool)> answer) { answer(microphone_(true)); }

bool LinuxSystemAccess::accessibilityTrusted(bool prompt) {
    // The shortcut and the paste keystroke need an X11 session.
    // An answer that is late keeps the last one: the shortcut stays on while the machine is busy.
    if (const auto reachable = AccessibilityStatus::busReachable()) busReachable_ = *reachable;
    const bool trusted = QGuiApplication::platformName() == "xcb" && busReachable_;
    // Granted, it is switched on: once found, and again whenever the user asks.
    if (trusted && (prompt || !switchedOn_)) {
        AccessibilityStatus::switchOn();
        switchedOn_ = true;
    }
    return trusted;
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
