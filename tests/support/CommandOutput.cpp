/*
 * Runs a program with its standard output tied to a pipe, gathers everything up to end of file,
 * and only then collects the exit status and judges it.
 */
#include "tests/support/CommandOutput.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace testsupport {

std::string commandOutput(const std::vector<std::string>& arguments) {
    if (arguments.empty()) throw std::invalid_argument("no program to run");
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    const int spawned = ::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    // The parent's write end must be closed as well, or the reads below would never reach end of
    // file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    // `posix_spawnp` returns the error number itself, so `errno` is not consulted.
    if (spawned != 0) {
        ::close(pipeEnds[0]);
        throw std::runtime_error("cannot start " + arguments[0] + ": " + std::generic_category().message(spawned));
    }
    std::string output;
    char buffer[65536];
    // Reading comes before waiting because a child that fills the pipe blocks until someone drains
    // it. A read interrupted by a signal is repeated.
    for (;;) {
        const ssize_t count = ::read(pipeEnds[0], buffer, sizeof buffer);
        if (count > 0) {
            output.append(buffer, count);
        } else if (count == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(pipeEnds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // This is the raw wait status: on Linux, exit code 1 shows as 256.
        throw std::runtime_error(arguments[0] + " failed with status " + std::to_string(status));
    }
    return output;
}

}  // namespace testsupport
