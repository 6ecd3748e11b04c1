/*
 * Runs one HTTP transfer into a partial file and blocks the caller until it ends. streamDownload
 * attaches a promise and the task to the delegate before resuming the task; the response callback
 * checks the range and opens the file, the data callback writes and reports progress, and the
 * completion callback closes the file and settles the promise. Ticks drive the stall check.
 * Stalls, write errors and range errors are recorded before the transfer is cancelled, so
 * completion can report the cause. The mutex guards this shared state and is released before
 * tasks, handlers or the promise are called.
 */
#include "Sonavox/Shared/Download/StreamingDownloadDelegate.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "Sonavox/Shared/AppLogger.hpp"
#include "platform/Concurrency/CancellationError.hpp"
#include "Sonavox/Shared/Download/DownloadError.hpp"
#include "Sonavox/Shared/Download/FileDownloader.hpp"
#include "Sonavox/Shared/Download/HFClient.hpp"
#include "platform/Foundation/Numbers.hpp"
#include "platform/Foundation/FileDescriptor.hpp"
#include "platform/Network/URLSession.hpp"

namespace sonavox {
namespace {

using platform::network::ResponseDisposition;
using platform::network::URLResponse;
using platform::network::URLSessionDataTask;

const AppLogger& logger() {
    static const AppLogger shared("DownloadUtils");
    return shared;
}

// Reads errno on the spot, so it has to be called before close or anything else that may overwrite
// errno.
std::exception_ptr fileError(const char* what, const std::filesystem::path& file) {
    return std::make_exception_ptr(
        std::filesystem::filesystem_error(what, file, std::error_code(errno, std::generic_category())));
}

std::optional<std::int64_t> signedInteger(std::string_view text) {
    // from_chars accepts no leading plus. The end check below rejects trailing text such as "12a".
    if (text.starts_with('+')) text.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The total after the last "/" of a "Content-Range" value; nothing for "*" or a negative number.
std::optional<std::int64_t> completeLength(const std::string& contentRange) {
    // "bytes 5-9/10" gives 10, and so does a bare "10", since the slash is optional.
    std::string_view rest(contentRange);
    while (rest.ends_with('/')) rest.remove_suffix(1);
    const auto slash = rest.rfind('/');
    const auto last = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    if (last.empty()) return std::nullopt;
    const auto total = signedInteger(last);
    if (!total || *total < 0) return std::nullopt;
    return total;
}

// The first byte of a "Content-Range" value of the form "bytes FIRST-LAST/TOTAL".
std::optional<std::int64_t> firstByte(const std::string& contentRange) {
    const std::string unit = "bytes ";
    if (contentRange.size() <= unit.size() || contentRange.compare(0, unit.size(), unit) != 0) return std::nullopt;
    const auto dash = contentRange.find('-', unit.size());
    if (dash == std::string::npos) return std::nullopt;
    const std::string_view digits(contentRange.data() + unit.size(), dash - unit.size());
    if (digits.empty() || digits.front() == '+' || digits.front() == '-') return std::nullopt;
    return signedInteger(digits);
}

}  // namespace

StreamingDownloadDelegate::StreamingDownloadDelegate(std::filesystem::path destination, std::int64_t resumeOffset,
                                                     std::string path, std::int64_t minStallBytes, double stallWindow,
                                                     ByteProgressHandler onProgress, ResponseCallback onResponse,
                                                     const platform::concurrency::UptimeClock& clock)
    : destination_(std::move(destination)),
      resumeOffset_(resumeOffset),
      path_(std::move(path)),
      minStallBytes_(minStallBytes),
      stallWindow_(stallWindow),
      onProgress_(std::move(onProgress)),
      onResponse_(std::move(onResponse)),
      clock_(clock) {}

StreamingDownloadDelegate::~StreamingDownloadDelegate() {
    if (handle_ >= 0) ::close(handle_);
}

void StreamingDownloadDelegate::attach(std::promise<URLResponse> continuation,
                                       std::shared_ptr<URLSessionDataTask> task) {
    std::unique_lock lock(mutex_);
    // cancel() ran before there was a task and could only leave its flag, so the cancellation is
    // carried out here. Marking the state finished makes a later didComplete return without
    // touching a promise.
    if (state_.cancelled) {
        state_.finished = true;
        lock.unlock();
        task->cancel();
        continuation.set_exception(std::make_exception_ptr(platform::concurrency::CancellationError()));
        return;
    }
    state_.continuation = std::move(continuation);
    state_.task = std::move(task);
    state_.windowStart = clock_.now();
    state_.bytesAtWindowStart = state_.bytesWritten;
}

// Sets the flag and copies the task under one lock: either attach sees the flag or this sees the
// task, so a cancellation cannot slip between them.
void StreamingDownloadDelegate::cancel() {
    std::shared_ptr<URLSessionDataTask> task;
    {
        std::lock_guard lock(mutex_);
        state_.cancelled = true;
        task = state_.task;
    }
    if (task) task->cancel();
}

void StreamingDownloadDelegate::checkStall() {
    if (!watchdogEnabled()) return;
    const double now = clock_.now();
    std::shared_ptr<URLSessionDataTask> task;
    {
        std::lock_guard lock(mutex_);
        if (state_.finished || state_.stalled || !state_.task) return;
        if (now - state_.windowStart < stallWindow_) return;
        // With a minimum of 1000, growth from 5000 to 5600 bytes in a window is 600 and counts as
        // a stall; growth of 1000 or more just leaves the new window running.
        const auto progress = state_.bytesWritten - state_.bytesAtWindowStart;
        state_.windowStart = now;
        state_.bytesAtWindowStart = state_.bytesWritten;
        if (progress >= minStallBytes_) return;
        state_.stalled = true;
        // Copied because didComplete may reset the state's task once the lock is gone.
        task = state_.task;
    }
    logger().warning("Download of " + path_ + " stalled (<" + std::to_string(minStallBytes_) + " bytes in " +
                     std::to_string(static_cast<long long>(stallWindow_)) + "s); cancelling for retry.");
    task->cancel();
}

void StreamingDownloadDelegate::transferDidTick(URLSessionDataTask&) { checkStall(); }

ResponseDisposition StreamingDownloadDelegate::didReceiveResponse(URLSessionDataTask&, const URLResponse& response) {
    if (!response.isHTTP) return ResponseDisposition::cancel;
    if (onResponse_) onResponse_(response);
    {
        std::lock_guard lock(mutex_);
        state_.response = response;
    }
    const int status = response.statusCode;
    // Error statuses pass with no file open, so their bodies are dropped, the partial file is not
    // touched, and the caller gets the response to judge by its status.
    if (status < 200 || status > 299) return ResponseDisposition::allow;

    const auto contentRange = response.value("Content-Range");
    // A missing or unreadable start compares unequal as well and is refused, because bytes from
    // another position would corrupt the file.
    if (status == 206 && (!contentRange || firstByte(*contentRange) != resumeOffset_)) {
        std::lock_guard lock(mutex_);
        state_.rangeError = std::make_exception_ptr(DownloadError::invalidArtifact(
            path_, "Content-Range \"" + contentRange.value_or("") + "\" does not start at the resume offset " +
                       std::to_string(resumeOffset_)));
        return ResponseDisposition::cancel;
    }

    // A 206 body continues the file at the resume offset, whatever else the file holds now.
    const std::int64_t start = status == 206 ? resumeOffset_ : 0;
    // Opened without O_TRUNC because a 206 needs the bytes already there. With an offset of 1000,
    // a 1500-byte file is cut to 1000 and continued from there, while a 200 answer cuts it to 0.
    // O_NOFOLLOW makes the open fail when the destination itself is a symbolic link.
    const int handle = ::open(destination_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    std::exception_ptr openError;
    struct stat info {};
    if (handle < 0 || ::fstat(handle, &info) != 0) {
        openError = fileError("cannot open", destination_);
    } else if (S_ISREG(info.st_mode) && info.st_size < start) {
        // Writing at an offset past the end would leave a gap of zeros before the new bytes.
        openError = std::make_exception_ptr(DownloadError::invalidArtifact(
            path_, "the partial file holds fewer bytes than the resume offset " + std::to_string(resumeOffset_)));
    } else if ((S_ISREG(info.st_mode) && ::ftruncate(handle, start) != 0) || ::lseek(handle, start, SEEK_SET) < 0) {
        openError = fileError("cannot prepare", destination_);
    }
    if (openError) {
        if (handle >= 0) ::close(handle);
        std::lock_guard lock(mutex_);
        state_.writeError = openError;
        return ResponseDisposition::cancel;
    }
    std::int64_t total = -1;
    // At offset 1000, "bytes 1000-4999/5000" gives 5000; without a total there, a body length of
    // 4000 plus the offset gives the same. Otherwise -1 stands for unknown.
    if (const auto fromRange = contentRange ? completeLength(*contentRange) : std::nullopt) {
        total = *fromRange;
    } else if (response.expectedContentLength >= 0) {
        total = platform::foundation::saturatingAdd(start, response.expectedContentLength);
    }
    handle_ = handle;
    std::lock_guard lock(mutex_);
    // Counting from the offset makes the progress callback refer to the whole file.
    state_.bytesWritten = start;
    state_.expectedTotal = total;
    return ResponseDisposition::allow;
}

void StreamingDownloadDelegate::didReceiveData(URLSessionDataTask&, std::string_view data) {
    if (handle_ < 0) return;
    if (!platform::foundation::writeAll(handle_, data)) {
        {
            std::lock_guard lock(mutex_);
            state_.writeError = fileError("cannot write", destination_);
        }
        ::close(handle_);
        handle_ = -1;
        // cancel() takes the same mutex, so the lock above has to be released first. In
        // didComplete the recorded writeError outranks the error this cancellation causes.
        cancel();
        return;
    }
    std::int64_t written = 0;
    std::int64_t expected = 0;
    {
        std::lock_guard lock(mutex_);
        state_.bytesWritten += static_cast<std::int64_t>(data.size());
        written = state_.bytesWritten;
        expected = state_.expectedTotal;
    }
    if (onProgress_) onProgress_(written, expected);
}

void StreamingDownloadDelegate::didComplete(URLSessionDataTask&, std::exception_ptr error) {
    // Closed before the promise is settled, so the caller wakes up to a file that is no longer
    // being written here.
    if (handle_ >= 0) ::close(handle_);
    handle_ = -1;
    std::optional<URLResponse> response;
    std::promise<URLResponse> continuation;
    std::exception_ptr writeError;
    std::exception_ptr rangeError;
    bool stalled = false;
    {
        std::lock_guard lock(mutex_);
        // Prevents settling twice, or after attach has already answered a cancelled caller.
        if (state_.finished || !state_.continuation) return;
        state_.finished = true;
        continuation = std::move(*state_.continuation);
        state_.continuation.reset();
        state_.task.reset();
        writeError = state_.writeError;
        rangeError = state_.rangeError;
        stalled = state_.stalled;
        response = std::move(state_.response);
    }
    // The causes recorded by this class come first, because the error passed in may merely be the
    // cancellation they triggered.
    if (stalled) {
        continuation.set_exception(std::make_exception_ptr(DownloadError::stalled(path_, stallWindow_)));
    } else if (rangeError) {
        continuation.set_exception(rangeError);
    } else if (writeError) {
        continuation.set_exception(writeError);
    } else if (error) {
        continuation.set_exception(error);
    } else if (response) {
        continuation.set_value(*response);
    } else {
        continuation.set_exception(std::make_exception_ptr(DownloadError::invalidResponse()));
    }
}

URLResponse FileDownloader::streamDownload(const platform::network::URLRequest& request,
                                           const std::filesystem::path& destination, std::int64_t resumeOffset,
                                           const std::string& path, std::int64_t minStallBytes, double stallWindow,
                                           const std::optional<platform::network::URLSessionConfiguration>& configuration,
                                           ByteProgressHandler onProgress,
                                           std::function<void(const URLResponse&)> onResponse, std::stop_token stop,
                                           const platform::concurrency::UptimeClock& clock) {
    auto delegate = std::make_shared<StreamingDownloadDelegate>(destination, resumeOffset, path, minStallBytes, stallWindow,
                                                                std::move(onProgress), std::move(onResponse), clock);
    // Each call makes its own session, as the delegate is handed over at creation; the settings
    // default to those of HFClient's session.
    const auto session = platform::network::URLSession::make(
        configuration ? *configuration : HFClient::session()->configuration(), delegate);
    std::promise<URLResponse> continuation;
    auto result = continuation.get_future();
    {
        // If a stop was already requested, the callback runs right here, before attach. Its
        // destructor waits for a callback running on another thread, so the captured reference
        // stays valid.
        std::stop_callback onCancel(stop, [&] { delegate->cancel(); });
        const auto task = session->dataTask(request);
        // Attached before resume, so even a quick completion finds a promise to settle.
        delegate->attach(std::move(continuation), task);
        task->resume();
        result.wait();
    }
    // get() rethrows the error of a failed transfer, so the session is wound down before it.
    session->finishTasksAndInvalidate();
    return result.get();
}

}  // namespace sonavox
