/*
 * Starts an X server and, on request, a session bus with the accessibility bus launcher, and
 * points this process's environment at them. Start-up is a chain: a server reports its display or
 * address through a pipe, the answer goes into the environment, and the next program inherits it,
 * so the order matters. Each child leads its own process group and belongs to a `SpawnedProcess`,
 * whose destructor ends the group. Programs launched later find the session through the same
 * variables.
 */
#include "tests/support/DesktopSession.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <utility>

extern char** environ;

namespace testsupport {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The two folders added at the end hold helpers such as at-spi-bus-launcher, which distributions
// usually install outside PATH.
std::optional<std::string> findProgram(const std::string& name) {
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    path += ":/usr/libexec:/usr/lib/at-spi2-core";
    for (std::size_t start = 0; start <= path.size();) {
        const auto end = std::min(path.find(':', start), path.size());
        const auto candidate = fs::path(path.substr(start, end - start)) / name;
        // An empty entry, as between the colons of "/a::/b", is skipped instead of standing for
        // the current folder.
        if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate.string();
        start = end + 1;
    }
    return std::nullopt;
}

std::string required(const std::string& name) {
    if (auto found = findProgram(name)) return *found;
    throw std::runtime_error(name + " is not installed");
}

// One line that a started program writes to the pipe, waiting at most `timeout`.
std::string readLine(int fd, std::chrono::milliseconds timeout, const char* what) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (line.empty() || line.back() != '\n') {
        // The time left is computed anew for each character, so the timeout limits the whole line
        // and not each read.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd entry{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
            throw std::runtime_error(std::string("no answer from ") + what);
        }
        char c = 0;
        // End of file is seen only if the caller has closed its own write end; otherwise a program
        // that dies early would cost the full timeout.
        if (read(fd, &c, 1) != 1) throw std::runtime_error(std::string(what) + " ended early");
        line += c;
    }
    line.pop_back();
    return line;
}

struct Pipe {
    Pipe() {
        // Close-on-exec keeps both ends out of started programs; the copy that `dup2` places at
        // descriptor 3 does not carry the flag.
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    }
    ~Pipe() {
        for (int fd : fds) {
            if (fd >= 0) close(fd);
        }
    }
    void closeWriteEnd() {
        close(fds[1]);
        // Marks the end as closed, so that the destructor does not close a number that may have
        // been reused.
        fds[1] = -1;
    }
    int fds[2];
};

// Whether a program exits successfully within `timeout`.
bool succeeds(const std::vector<std::string>& arguments, std::chrono::milliseconds timeout) {
    SpawnedProcess process(arguments);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(process.pid(), &status, WNOHANG) == process.pid()) {
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        std::this_thread::sleep_for(10ms);
    }
    // On a timeout, the destructor of `process` ends the program that is still running.
    return false;
}

}  // namespace

SpawnedProcess::SpawnedProcess(const std::vector<std::string>& arguments,
                               const std::vector<std::string>& extraEnvironment, int outputFd,
                               const std::string& logFile) {
    // Both arrays are built before the fork, because the child of a threaded process should not
    // allocate memory before exec.
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_ = fork();
    if (pid_ == 0) {
        // The program dies with this process, even when a test is killed.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Descriptor 3 is the number passed to Xvfb and dbus-daemon on their command lines.
        if (outputFd >= 0) dup2(outputFd, 3);
        if (!logFile.empty()) {
            const int log = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            // If the log cannot be opened, the program keeps the inherited output streams.
            if (log >= 0) {
                dup2(log, 1);
                dup2(log, 2);
            }
        }
        // `execve` does not search PATH, so the first argument must be a path, as `required`
        // returns. A failure here shows up as exit status 127 and not as an exception in the
        // parent.
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    const int error = pid_ < 0 ? errno : 0;
    if (error != 0) throw std::runtime_error("cannot start " + arguments[0]);
}

// The source is left with -1, so its destructor does not stop the process that has moved.
SpawnedProcess::SpawnedProcess(SpawnedProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}

SpawnedProcess::~SpawnedProcess() {
    if (pid_ <= 0) return;
    // The negative id addresses the whole group, so helpers that the program started in it get the
    // signal too.
    kill(-pid_, SIGTERM);
    // Allows about one second (200 x 5 ms) for an orderly exit. Any result but 0 ends the wait:
    // the child was collected now or earlier.
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (waitpid(pid_, nullptr, WNOHANG) != 0) return;
        std::this_thread::sleep_for(5ms);
    }
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

// False once `wait` has collected the child or the object was moved from, as both set the id to
// -1.
bool SpawnedProcess::running() { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

std::optional<int> SpawnedProcess::wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        // The status is checked before the deadline, so a timeout of 0 still looks once. Death by
        // a signal is reported as in a shell: SIGKILL, number 9, gives 137.
        if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(5ms);
    }
}

// Uses the same search as the constructor's `required`, and names the first program not found.
std::optional<std::string> DesktopSession::missingProgram(bool accessibility) {
    std::vector<std::string> programs{"Xvfb"};
    if (accessibility) programs.insert(programs.end(), {"dbus-daemon", "dbus-send", "at-spi-bus-launcher"});
    for (const auto& program : programs) {
        if (!findProgram(program)) return program;
    }
    return std::nullopt;
}

std::optional<std::string> DesktopSession::program(const std::string& name) { return findProgram(name); }

DesktopSession::DesktopSession(bool accessibility) {
    {
        Pipe displayPipe;
        // No reset when the last client leaves, as a desktop's server runs on: the accessibility bus
        // launcher leaves the bus's address on the root window (AT_SPI_BUS) as its only client, and
        // Qt 5 applications join that bus reliably only through it.
        processes_.emplace_back(std::vector<std::string>{required("Xvfb"), "-displayfd", "3", "-screen", "0",
                                                         "1024x768x24", "-nolisten", "tcp", "-noreset"},
                                std::vector<std::string>{}, displayPipe.fds[1]);
        // Once this copy is closed, the server holds the last write end, and its early exit ends
        // the read at once.
        displayPipe.closeWriteEnd();
        // The server writes only a number, so 99 becomes ":99".
        display_ = ":" + readLine(displayPipe.fds[0], 20s, "Xvfb");
    }
    setenv("DISPLAY", display_.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    if (!accessibility) return;

    Pipe busPipe;
    processes_.emplace_back(std::vector<std::string>{required("dbus-daemon"), "--session", "--nofork",
                                                     "--print-address=3"},
                            std::vector<std::string>{}, busPipe.fds[1]);
    busPipe.closeWriteEnd();
    const auto address = readLine(busPipe.fds[0], 20s, "dbus-daemon");
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    // An address inherited from the surrounding desktop would lead clients to that desktop's bus
    // instead.
    unsetenv("AT_SPI_BUS_ADDRESS");
    // Its switches (IsEnabled, ScreenReaderEnabled) start off and stay with the session: kept in the
    // desktop's settings, they would come from and go to the settings of whoever runs the tests.
    processes_.emplace_back(std::vector<std::string>{required("at-spi-bus-launcher"), "--launch-immediately"},
                            std::vector<std::string>{"GSETTINGS_BACKEND=memory"});
    // The launcher is probed until it answers a request for its address. The deadline is checked
    // only after a failed try, which may itself take 5 seconds, so the wait can run somewhat past
    // 20.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!succeeds({required("dbus-send"), "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                      "org.a11y.Bus.GetAddress"},
                     5s)) {
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the accessibility bus did not start");
        std::this_thread::sleep_for(20ms);
    }
}

DesktopSession::~DesktopSession() {
    // Stopped in reverse order: the accessibility bus before the session bus before the display.
    while (!processes_.empty()) processes_.pop_back();
}

SpawnedProcess DesktopSession::launch(const std::vector<std::string>& arguments,
                                      const std::vector<std::string>& extraEnvironment,
                                      const std::string& logFile) const {
    // The caller owns the returned process: it ends with that object, not with the session, so it
    // should be destroyed first.
    return SpawnedProcess(arguments, extraEnvironment, -1, logFile);
}

}  // namespace testsupport
