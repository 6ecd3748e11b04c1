#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>

#include "ParlantoCore/WisprSwitch/WisprSwitchDesktop.hpp"
#include "ParlantoCore/WisprSwitch/WisprSwitchOutcome.hpp"

namespace platform::concurrency {
class Sleeper;
}

namespace parlanto::core {

// Helps a user move from Wispr Flow: turns off its launch at login and asks it to quit, the
// regular way only: through its own settings window (when its version and this process's
// accessibility permission are verified) and a quit request; its files are only read. Everywhere
// else it opens Wispr Flow's settings and says what to do by hand.
//
// Every wait polls every 50 ms through the sleeper, so run the switch-over off the main thread;
// the desktop's adapters take their calls to wherever the platform needs them.
class WisprSwitch {
public:
    static constexpr const char* bundleID = "com.electron.wispr-flow";

    struct Desktop {
        SwitchWorkspace& workspace;
        SwitchAccessibility& accessibility;
        platform::concurrency::Sleeper& sleeper;
    };

    // The application's location is `applicationURL`, else `installedURL`, else the default
    // location "/Applications/Wispr Flow.app".
    WisprSwitch(std::optional<std::filesystem::path> applicationURL, std::filesystem::path configURL, Desktop desktop);

    // The bundle of the first running Wispr Flow, else where the workspace says it is installed.
    static std::optional<std::filesystem::path> installedURL(SwitchWorkspace& workspace);

    const std::filesystem::path& applicationURL() const { return applicationURL_; }
    const std::filesystem::path& configURL() const { return configURL_; }

    // Never throws: every problem becomes a pending outcome. A stop ends the waits.
    WisprSwitchOutcome switchFromWispr(std::stop_token stop = {});
    // Opens Wispr Flow and, when possible, its settings window; failures are ignored.
    void openGuidedSettings();

private:
    using Element = std::shared_ptr<SwitchElement>;

    // Wispr Flow's "openAtLogin" preference; nothing when it cannot be read.
    std::optional<bool> loginPreference() const;
    Element find(const Element& root, const std::optional<std::string>& role, const std::set<std::string>& labels) const;
    std::optional<std::int64_t> checkboxValue(const Element& element) const;
    // Checks right away, then after each 50 ms pause, `checks` times in all; true once `check` holds.
    // A stop throws `CancellationError`.
    template <typename Check>
    bool waitUntil(int checks, Check check, const std::stop_token& stop);
    bool hasVerifiedVersion() const;
    std::shared_ptr<SwitchRunningApplication> runningInstance() const;
    // Up to 60 checks until no Wispr Flow runs; a stop ends the wait unconfirmed.
    bool waitForQuit(const std::stop_token& stop);

    std::filesystem::path applicationURL_;
    std::filesystem::path configURL_;
    Desktop desktop_;
};

}  // namespace parlanto::core
