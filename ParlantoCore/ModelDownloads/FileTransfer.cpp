/*
 * Downloads one file into a ".partial" neighbour of its destination, resumes from whatever that
 * already holds, and moves it into place once its size matches the expected one. run() blocks its
 * caller while the session's callbacks check the response, append data and finally fulfil a
 * promise that run() waits on. The mutex guards the session, task, promise, failure and cancel
 * flag. The handle and the byte count are set before the task is resumed and then used by the
 * callbacks. The object must be owned by a shared_ptr, since it hands itself to the session.
 */
#include "ParlantoCore/ModelDownloads/FileTransfer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "ParlantoCore/Contracts/VoiceError.hpp"
#include "platform/Concurrency/CancellationError.hpp"
#include "platform/Foundation/AtomicFile.hpp"
#include "platform/Foundation/FileDescriptor.hpp"
#include "platform/Network/URLError.hpp"
#include "platform/Network/URLSession.hpp"

namespace parlanto::core {
namespace {

using platform::network::ResponseDisposition;
using platform::network::URLError;

constexpr double requestTimeout = 60;
constexpr double resourceTimeout = 7200;

// Reads errno, so it has to be called directly after the failing system call, before anything else
// can change it.
std::filesystem::filesystem_error fileError(const char* what, const std::filesystem::path& path) {
    return std::filesystem::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

}  // namespace

FileTransfer::FileTransfer(ModelFile file, std::filesystem::path destination, Progress progress,
                           std::optional<platform::network::URLSessionConfiguration> configuration)
    : file_(std::move(file)),
      destination_(std::move(destination)),
      partial_(destination_.string() + ".partial"),
      progress_(std::move(progress)),
      configuration_(std::move(configuration)) {}

FileTransfer::~FileTransfer() { closeHandle(); }

// May be called repeatedly: the handle is reset to -1, so the destructor does not close a
// descriptor that didComplete has already closed.
void FileTransfer::closeHandle() {
    if (handle_ >= 0) ::close(handle_);
    handle_ = -1;
}

void FileTransfer::install() const { platform::foundation::AtomicFile::moveIntoPlace(partial_, destination_, true); }

void FileTransfer::run() {
    // The file is opened without truncation so that earlier bytes survive, and a symbolic link in
    // its place makes the open fail.
    handle_ = ::open(partial_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (handle_ < 0) throw fileError("cannot open the partial download", partial_);
    // The length on disk is the resume offset, so nothing else about the progress needs to be
    // stored between runs.
    const auto end = ::lseek(handle_, 0, SEEK_END);
    if (end < 0) throw fileError("cannot seek in the partial download", partial_);
    count_ = end;
    // More bytes than expected cannot be the start of this file, so the download begins again from
    // zero.
    if (count_ > file_.size) {
        if (::ftruncate(handle_, 0) != 0 || ::lseek(handle_, 0, SEEK_SET) < 0) {
            throw fileError("cannot truncate the partial download", partial_);
        }
        count_ = 0;
    }
    if (count_ == file_.size) {
        // A complete partial file needs no request. The handle is given up before closing so that
        // it is not closed twice, and a failed close prevents the installation.
        const int handle = std::exchange(handle_, -1);
        if (::close(handle) != 0) throw fileError("cannot close the partial download", partial_);
        install();
        return;
    }

    const auto url = platform::network::URL::parse(file_.url);
    if (!url) {
        closeHandle();
        throw URLError(URLError::Code::badURL);
    }
    std::future<void> done;
    {
        std::lock_guard lock(mutex_);
        // Checked under the same lock that publishes the task: a cancel() from another thread is
        // either seen here or finds the task and cancels it.
        if (cancelled_) {
            closeHandle();
            throw platform::concurrency::CancellationError();
        }
        continuation_.emplace();
        done = continuation_->get_future();
        auto configuration = configuration_.value_or(platform::network::URLSessionConfiguration{});
        configuration.timeoutIntervalForResource = resourceTimeout;
        platform::network::URLRequest request(*url, requestTimeout);
        // An unencoded body keeps the received bytes comparable with the expected size and with
        // the offset in the range.
        request.setValue("identity", "Accept-Encoding");
        // With 1000 bytes on disk this asks for "bytes=1000-", the rest of the file from the next
        // byte on.
        if (count_ > 0) request.setValue("bytes=" + std::to_string(count_) + "-", "Range");
        session_ = platform::network::URLSession::make(configuration, shared_from_this());
        task_ = session_->dataTask(request);
        task_->resume();
    }
    std::exception_ptr outcome;
    // The outcome is held back so that session and task are released after a failure just as after
    // a success.
    try {
        done.get();
    } catch (...) {
        outcome = std::current_exception();
    }
    // The session and the task hold this object: let both go (the session joins the task's thread).
    std::shared_ptr<platform::network::URLSession> session;
    std::shared_ptr<platform::network::URLSessionDataTask> task;
    {
        // The pointers are taken out under the lock but the session is released outside it:
        // joining the task's thread while holding the mutex could block forever on a callback
        // waiting for it.
        std::lock_guard lock(mutex_);
        session = std::exchange(session_, nullptr);
        task = std::exchange(task_, nullptr);
    }
    session.reset();
    if (outcome) std::rethrow_exception(outcome);
}

void FileTransfer::cancel() {
    std::lock_guard lock(mutex_);
    // The flag is set before the task is cancelled, so that didComplete can tell a requested
    // cancellation from an unexpected one.
    cancelled_ = true;
    if (task_) task_->cancel();
}

ResponseDisposition FileTransfer::didReceiveResponse(platform::network::URLSessionDataTask&,
                                                     const platform::network::URLResponse& response) {
    if (!response.isHTTP || (response.statusCode != 200 && response.statusCode != 206)) {
        std::lock_guard lock(mutex_);
        failure_ = std::make_exception_ptr(VoiceError::message("Downloadserver hat eine ungültige Antwort geliefert."));
        return ResponseDisposition::cancel;
    }
    // Status 200 means the server ignored the range and sends the whole file, so the bytes on disk
    // are discarded to avoid appending the beginning after them.
    if (response.statusCode == 200 && count_ > 0) {
        if (::ftruncate(handle_, 0) != 0 || ::lseek(handle_, 0, SEEK_SET) < 0) return ResponseDisposition::cancel;
        count_ = 0;
    }
    // The part must start exactly where the file ends: with 1000 bytes on disk, "bytes
    // 1000-4999/5000" passes, while "bytes 0-4999/5000" or a missing header is refused.
    if (response.statusCode == 206 &&
        !response.value("Content-Range").value_or("").starts_with("bytes " + std::to_string(count_) + "-")) {
        std::lock_guard lock(mutex_);
        failure_ =
            std::make_exception_ptr(VoiceError::message("Der Downloadserver hat den Fortsetzungsbereich abgelehnt."));
        return ResponseDisposition::cancel;
    }
    return ResponseDisposition::allow;
}

void FileTransfer::didReceiveData(platform::network::URLSessionDataTask& task, std::string_view data) {
    // A chunk that would exceed the expected size is not written at all, so the partial file never
    // grows past it through this path.
    if (count_ + static_cast<std::int64_t>(data.size()) > file_.size) {
        task.cancel();
        return;
    }
    if (!platform::foundation::writeAll(handle_, data)) {
        // A full disk is told as such, not as an unexpected end of the transfer.
        const auto error = std::make_exception_ptr(fileError("cannot write the partial download", partial_));
        {
            std::lock_guard lock(mutex_);
            failure_ = error;
        }
        task.cancel();
        return;
    }
    // Counted only after the whole chunk is written. If a write fails midway, the next run takes
    // the true length from the file again.
    count_ += static_cast<std::int64_t>(data.size());
    if (progress_) progress_(count_);
}

void FileTransfer::didComplete(platform::network::URLSessionDataTask&, std::exception_ptr error) {
    // Closed before the size is checked, so the file is no longer open for writing when it is
    // moved into place.
    closeHandle();
    std::optional<std::promise<void>> continuation;
    std::shared_ptr<platform::network::URLSession> session;
    bool cancelled = false;
    {
        std::lock_guard lock(mutex_);
        cancelled = cancelled_;
        // A failure recorded by an earlier callback replaces the session's error, which would only
        // report the cancellation that followed. It also takes precedence over a cancellation by
        // the user.
        if (failure_) error = failure_;
        // Taking the promise out ensures it is fulfilled at most once; a second completion finds
        // none and returns.
        continuation = std::exchange(continuation_, std::nullopt);
        session = session_;
    }
    std::exception_ptr result;
    if (!error) {
        // The end of the transfer alone is no success: a short file stays as the partial one for
        // the next run to resume.
        if (count_ == file_.size) {
            try {
                install();
            } catch (...) {
                result = std::current_exception();
            }
        } else {
            result = std::make_exception_ptr(
                VoiceError::message("Download unvollständig. Er wird beim nächsten Start fortgesetzt."));
        }
    } else {
        try {
            std::rethrow_exception(error);
        } catch (const URLError& urlError) {
            // Other network errors pass through unchanged. A cancelled task becomes a
            // CancellationError only if cancel() was called; otherwise it is reported as an
            // unexpected end.
            if (urlError.urlErrorCode() != URLError::Code::cancelled) {
                result = error;
            } else if (cancelled) {
                result = std::make_exception_ptr(platform::concurrency::CancellationError());
            } else {
                result = std::make_exception_ptr(VoiceError::message("Download wurde unerwartet abgebrochen."));
            }
        } catch (...) {
            result = std::current_exception();
        }
    }
    // The session is told first and let go here: once the continuation is resumed, `run` lets go
    // of it too, and it must not end on this thread.
    if (session) session->finishTasksAndInvalidate();
    session.reset();
    if (!continuation) return;
    if (result) {
        continuation->set_exception(result);
    } else {
        continuation->set_value();
    }
}

}  // namespace parlanto::core
