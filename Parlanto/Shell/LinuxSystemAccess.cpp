#include "Parlanto/Shell/LinuxSystemAccess.hpp"

#include <cstdlib>
#include <system_error>

#include <QDBusConnection>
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
    const char* display = std::getenv("DISPLAY");
    return display && *display;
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
