#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace parlanto::app {

enum class MicrophoneAuthorization { undetermined, denied, authorized };

// The desktop's settings pages the model may open.
enum class SettingsPane { microphone, accessibility, loginItems };

// Events of the desktop session the model follows.
enum class SystemEvent { willSleep, didWake };

// What the model asks of the desktop: permissions, running and installed applications, the
// settings pages, and the session's sleep and wake. Used on the main thread.
class SystemAccess {
public:
    virtual ~SystemAccess() = default;

    virtual MicrophoneAuthorization microphoneAuthorization() = 0;
    // Asks the user for microphone access; `answer` may run on any thread.
    virtual void requestMicrophoneAccess(std::function<void(bool granted)> answer) = 0;
    // Whether the desktop lets this process watch the keyboard and read and insert text;
    // `prompt` also asks the user where the desktop has such a request.
    virtual bool accessibilityTrusted(bool prompt) = 0;
    // How many running applications carry this identifier.
    virtual int runningApplications(const std::string& identifier) = 0;
    // Where an application with this identifier is installed, if anywhere.
    virtual std::optional<std::filesystem::path> installedApplication(const std::string& identifier) = 0;
    // Starts the application installed at `location`.
    virtual void openApplication(const std::filesystem::path& location) = 0;
    // Opens a settings page, or nothing where the desktop has none for it.
    virtual void openSettingsPane(SettingsPane pane) = 0;
    // Calls `handler` on the main thread for every later event; for the life of the process.
    virtual void observe(std::function<void(SystemEvent)> handler) = 0;
};

}  // namespace parlanto::app
