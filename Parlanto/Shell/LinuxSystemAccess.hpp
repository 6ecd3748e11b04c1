#pragma once

#include <functional>
#include <vector>

#include <QObject>

#include "Parlanto/AppModel/SystemAccess.hpp"

namespace parlanto::app {

// The desktop session on Linux: the microphone counts as granted when the sound system has a
// capture device, accessibility in an X11 session with a reachable AT-SPI bus; sleep and wake come
// from logind's PrepareForSleep signal on the system bus. Wispr Flow does not run on Linux.
class LinuxSystemAccess : public QObject, public SystemAccess {
    Q_OBJECT

public:
    LinuxSystemAccess();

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
    std::vector<std::function<void(SystemEvent)>> handlers_;
};

}  // namespace parlanto::app
