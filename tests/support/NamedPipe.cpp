/*
 * Makes named pipes and frees a reader stuck on one, so that a test of blocking code can end
 * instead of hanging.
 */
#include "tests/support/NamedPipe.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <system_error>

namespace testsupport {

void makeNamedPipe(const std::filesystem::path& path) {
    if (::mkfifo(path.c_str(), 0600) != 0) throw std::system_error(errno, std::generic_category(), "mkfifo");
}

bool endsWithoutAWriter(const std::filesystem::path& pipe, const std::function<void()>& action,
                        std::chrono::seconds limit) {
    auto running = std::async(std::launch::async, action);
    // Fixed before any help is given: an action that ends only thanks to the loop below still
    // counts as late.
    const bool inTime = running.wait_for(limit) == std::future_status::ready;
    // Opening for writing without blocking succeeds only while a reader has the pipe open.
    while (running.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        const int descriptor = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (descriptor >= 0) ::close(descriptor);
    }
    // Rethrows the action's exception, also after a late end.
    running.get();
    return inTime;
}

}  // namespace testsupport
