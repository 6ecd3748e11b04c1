#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/TemporaryDirectory.hpp"

namespace testsupport {

// A program started in a process group of its own; the group is terminated with the object.
class SpawnedProcess {
public:
    // `outputFd`: when set, the write end of a pipe that the program receives as descriptor 3.
    SpawnedProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& extraEnvironment = {},
                   int outputFd = -1);
    SpawnedProcess(SpawnedProcess&& other) noexcept;
    SpawnedProcess& operator=(SpawnedProcess&&) = delete;
    ~SpawnedProcess();

    pid_t pid() const { return pid_; }
    bool running();

private:
    pid_t pid_ = -1;
};

// A private X11 session for tests: an Xvfb server on a free display and, on request, a D-Bus
// session bus with the AT-SPI accessibility bus. Sets DISPLAY and DBUS_SESSION_BUS_ADDRESS of
// this process (once per process: libraries read them on first use) and stops everything it
// started when destroyed.
class DesktopSession {
public:
    // The first program the session needs that is not installed, if any.
    static std::optional<std::string> missingProgram(bool accessibility);

    explicit DesktopSession(bool accessibility);
    ~DesktopSession();

    const std::string& display() const { return display_; }
    // Starts a program inside the session, with the given extra environment.
    SpawnedProcess launch(const std::vector<std::string>& arguments,
                          const std::vector<std::string>& extraEnvironment = {}) const;

private:
    TemporaryDirectory runtime_;
    std::string display_;
    std::vector<SpawnedProcess> processes_;
};

}  // namespace testsupport
