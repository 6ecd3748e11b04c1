#pragma once

#include <functional>
#include <vector>

#include <QObject>

#include "Parlanto/AppModel/SystemAccess.hpp"

namespace parlanto::app {

// The desktop session on Linux: the microphone counts as granted when the sound system offers a
// default input (asking for it reads the devices again), accessibility in an X11 session with a
// reachable AT-SPI bus, and granted it switches the desktop's accessibility on (org.a11y.Status);
// sleep and wake come from logind's PrepareForSleep signal on the system bus.
// Wispr Flow does not run on Linux.
class LinuxSystemAccess : public QObject, public SystemAccess {
    Q_OBJECT

public:
    // `microphone` answers whether a default input exists, reading the devices again when asked to.
    explicit LinuxSystemAccess(std::function<bool(bool refresh)> microphone);

    MicrophoneAuthorization microphoneAuthorization() override;
    void requestMicrophoneAccess(std::function<void(bool)> answer) override;
    bool accessibilityTrusted(bool prompt) override;
    int runningApplications(const std::string& identifier) override;
    std::optional<std::filesystem::path> installedApplication(const std::string& identifier) override;
    void openApplication(const std::filesystem::path& location) override;
    // The sound settings for the microphone; the desktop has no page for the others.
    void openSettingsPane(SettingsPane pane) override;
    void observe(std::function<void(SystemEvent)> handler) override;

private slots:
    void prepareForSleep(bool sleeping);

private:
    std::function<bool(bool)> microphone_;
    bool busReachable_ = false;
    bool switchedOn_ = false;
    std::vector<std::function<void(SystemEvent)>> handlers_;
};

}  // namespace parlanto::app
