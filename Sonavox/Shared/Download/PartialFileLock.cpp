/*
 * Takes an exclusive `flock` on a partial download file and holds it until destruction, so that
 * one holder at a time works on it. The constructor polls, reopening the path on each try, and
 * accepts a lock only if the path still names the file it locked. That check is needed because a
 * finishing holder's destructor can unlink the file.
 */
#include "Sonavox/Shared/Download/PartialFileLock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "Sonavox/Shared/AppLogger.hpp"

namespace sonavox {
namespace {

constexpr auto waitStep = std::chrono::milliseconds(50);

const AppLogger& logger() {
    static const AppLogger shared("DownloadUtils");
    return shared;
}

[[noreturn]] void throwFileError(const char* what, const std::filesystem::path& file) {
    throw std::filesystem::filesystem_error(what, file, std::error_code(errno, std::generic_category()));
}

}  // namespace

PartialFileLock::PartialFileLock(std::filesystem::path partial, const std::string& label, std::stop_token stop,
                                 Sleeper& sleeper)
    : partial_(std::move(partial)) {
    bool announced = false;
    while (true) {
        handle_ = ::open(partial_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (handle_ < 0) throwFileError("cannot open", partial_);
        int locked;
        do {
            locked = ::flock(handle_, LOCK_EX | LOCK_NB);
        } while (locked != 0 && errno == EINTR);
        if (locked == 0) {
            if (stillNamesHeldFile()) return;
        } else if (errno != EWOULDBLOCK) {
            // `close` may overwrite `errno`, which `throwFileError` reads.
            const int error = errno;
            ::close(handle_);
            errno = error;
            throwFileError("cannot lock", partial_);
        }
        ::close(handle_);
        handle_ = -1;
        // A lock won on a file no longer at the path is retried at once; only a busy lock waits.
        if (locked != 0) {
            if (!announced) logger().info("Waiting for another download of " + label + " to finish");
            announced = true;
            sleeper.sleep(waitStep, stop);
        }
    }
}

PartialFileLock::~PartialFileLock() {
    struct stat info {};
    // An empty file holds nothing to resume. The `.etag` goes first, because once the partial's
    // name is free another download can create and lock a new one.
    if (stillNamesHeldFile() && ::fstat(handle_, &info) == 0 && info.st_size == 0) {
        ::unlink((partial_.string() + ".etag").c_str());
        ::unlink(partial_.c_str());
    }
    ::close(handle_);
}

bool PartialFileLock::stillNamesHeldFile() const {
    struct stat held {};
    struct stat named {};
    return ::fstat(handle_, &held) == 0 && ::stat(partial_.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

}  // namespace sonavox
