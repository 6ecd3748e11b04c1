#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace parlanto::core {

// The desktop as the Wispr Flow switch-over sees it: a few calls on the workspace and on another
// application's accessible user interface. The application binds them to its platform layers;
// tests bind them to a scripted desktop. Calls may block briefly; none throws unless it says so.

// One element of another application's user interface.
class SwitchElement {
public:
    virtual ~SwitchElement() = default;
    // A text-valued attribute ("AXTitle", "AXDescription", "AXIdentifier", "AXRole"); nothing
    // when the read fails or the value is not text.
    virtual std::optional<std::string> string(const std::string& attribute) const = 0;
    // An element-valued attribute ("AXMenuBar"); nothing when absent.
    virtual std::shared_ptr<SwitchElement> element(const std::string& attribute) const = 0;
    // The elements of "AXChildren", in order.
    virtual std::vector<std::shared_ptr<SwitchElement>> children() const = 0;
    // "AXValue" as an integer; nothing when the read fails or the value is not a number.
    virtual std::optional<std::int64_t> integerValue() const = 0;
    // Performs "AXPress"; true when the action succeeded.
    virtual bool press() = 0;
};

class SwitchAccessibility {
public:
    virtual ~SwitchAccessibility() = default;
    // Whether this process may drive other applications' user interfaces.
    virtual bool isProcessTrusted() const = 0;
    // The accessible root of the application with this process identifier.
    virtual std::shared_ptr<SwitchElement> application(std::int32_t processIdentifier) = 0;
};

// A running instance of an application.
class SwitchRunningApplication {
public:
    virtual ~SwitchRunningApplication() = default;
    virtual std::int32_t processIdentifier() const = 0;
    virtual std::optional<std::filesystem::path> bundleURL() const = 0;
    // Asks the application to quit the regular way; true when the request was delivered (the
    // application may still refuse or take its time).
    virtual bool terminate() = 0;
    // Brings the application and all its windows forward.
    virtual void activate() = 0;
};

// What an application's bundle says about itself.
struct ApplicationBundle {
    std::optional<std::string> bundleIdentifier;
    std::optional<std::string> shortVersion;
};

class SwitchWorkspace {
public:
    virtual ~SwitchWorkspace() = default;
    virtual std::vector<std::shared_ptr<SwitchRunningApplication>> runningApplications(const std::string& bundleID) = 0;
    // Where the application with this identifier is installed, if anywhere.
    virtual std::optional<std::filesystem::path> urlForApplication(const std::string& bundleID) = 0;
    // The bundle at `url`; nothing when there is none.
    virtual std::optional<ApplicationBundle> bundle(const std::filesystem::path& url) = 0;
    // Launches (or finds) the application at `url` and returns its instance; throws when it cannot.
    virtual std::shared_ptr<SwitchRunningApplication> openApplication(const std::filesystem::path& url) = 0;
};

}  // namespace parlanto::core
