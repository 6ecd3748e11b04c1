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
    // `logFile`: when set, the program's standard output and error go there.
    SpawnedProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& extraEnvironment = {},
                   int outputFd = -1, const std::string& logFile = {});
    SpawnedProcess(SpawnedProcess&& other) noexcept;
    SpawnedProcess& operator=(SpawnedProcess&&) = delete;
    ~SpawnedProcess();

    pid_t pid() const { return pid_; }
    bool running();
    // Waits at most `timeout` for the program to end by itself; its exit code, none if it still runs.
    std::optional<int> wait(std::chrono::milliseconds timeout);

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
    // Where an installed program is (PATH and the folders of the desktop's helper programs).
    static std::optional<std::string> program(const std::string& name);

    explicit DesktopSession(bool accessibility);
    ~DesktopSession();

    const std::string& display() const { return display_; }
    // Starts a program inside the session, with the given extra environment, its output into
    // `logFile` when one is given.
    SpawnedProcess launch(const std::vector<std::string>& arguments,
                          const std::vector<std::string>& extraEnvironment = {}, const std::string& logFile = {}) const;

private:
    TemporaryDirectory runtime_;
    std::string display_;
    std::vector<SpawnedProcess> processes_;
};

}  // namespace testsupport
