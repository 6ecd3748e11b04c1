/*
 * Races forked processes from a common start, using a pipe as the barrier: nothing is ever written
 * to it, and the racers block reading until the parent closes the last writing end. Each result
 * travels back as an exit status.
 */
#include "tests/support/ProcessRace.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <stdexcept>

namespace testsupport {

std::vector<bool> raceInProcesses(int count, const std::function<bool(int racer)>& work) {
    int barrier[2];
    if (::pipe(barrier) != 0) throw std::runtime_error("no pipe for the racers' barrier");
    std::vector<pid_t> racers;
    for (int racer = 0; racer < count; ++racer) {
        const pid_t child = ::fork();
        if (child < 0) throw std::runtime_error("cannot fork a racer");
        // The child gives up its own copy of the writing end first, or its read would never see
        // the end of the pipe. It leaves through _exit, which skips the parent's exit handlers and
        // buffered output.
        if (child == 0) {
            ::close(barrier[1]);
            char start;
            (void)::read(barrier[0], &start, 1);
            bool succeeded = false;
            try {
                succeeded = work(racer);
            } catch (const std::exception& error) {
                std::fprintf(stderr, "racer %d: %s\n", racer, error.what());
            }
            ::_exit(succeeded ? 0 : 1);
        }
        racers.push_back(child);
    }
    // Closing the writing end lets every racer's read return at once.
    ::close(barrier[0]);
    ::close(barrier[1]);
    std::vector<bool> succeeded;
    for (const pid_t racer : racers) {
        int status = 0;
        // A racer killed by a signal counts as failed.
        succeeded.push_back(::waitpid(racer, &status, 0) == racer && WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    return succeeded;
}

}  // namespace testsupport
