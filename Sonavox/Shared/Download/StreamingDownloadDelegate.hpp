#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Sonavox/Shared/Download/DownloadProgress.hpp"
#include "Sonavox/Shared/Download/TimerQueue.hpp"
#include "platform/Network/URLSessionDataTask.hpp"

namespace sonavox {

// Moves the body of one response into a ".partial" file as it arrives, appending after the
// bytes on disk for a 206 answer and starting over for any other 2xx; watches the transfer
// with a stall watchdog; ends in exactly one result for the waiting caller.
class StreamingDownloadDelegate : public platform::network::URLSessionDataDelegate,
                                  public std::enable_shared_from_this<StreamingDownloadDelegate> {
public:
    using ResponseCallback = std::function<void(const platform::network::URLResponse&)>;

    StreamingDownloadDelegate(std::filesystem::path destination, std::int64_t resumeOffset, std::string path,
                              std::int64_t minStallBytes, double stallWindow, ByteProgressHandler onProgress,
                              ResponseCallback onResponse);
    ~StreamingDownloadDelegate() override;

    // Records the waiting caller and the task, and starts the watchdog.
    void attach(std::promise<platform::network::URLResponse> continuation,
                std::shared_ptr<platform::network::URLSessionDataTask> task);
    // The caller was cancelled, or writing failed: cancels the transfer, or the one about to
    // be attached.
    void cancel();
    // One watchdog tick: cancels the transfer when fewer than `minStallBytes` arrived since
    // the previous tick.
    void checkStall();

    platform::network::ResponseDisposition didReceiveResponse(platform::network::URLSessionDataTask& task,
                                                              const platform::network::URLResponse& response) override;
    void didReceiveData(platform::network::URLSessionDataTask& task, std::string_view data) override;
    void didComplete(platform::network::URLSessionDataTask& task, std::exception_ptr error) override;

    // Fires the stall timers of all transfers.
    static TimerQueue& watchdogQueue();

private:
    struct State {
        std::optional<std::promise<platform::network::URLResponse>> continuation;
        std::shared_ptr<platform::network::URLSessionDataTask> task;
        std::optional<platform::network::URLResponse> response;
        int handle = -1;
        std::int64_t bytesWritten = 0;
        std::int64_t expectedTotal = -1;
        std::exception_ptr writeError;
        // A 206 answer whose "Content-Range" does not start at the resume offset.
        std::exception_ptr rangeError;
        bool finished = false;
        std::shared_ptr<TimerQueue::Timer> watchdog;
        std::int64_t bytesAtWindowStart = 0;
        bool stalled = false;
        bool cancelled = false;
    };

    const std::filesystem::path destination_;
    const std::int64_t resumeOffset_;
    const std::string path_;
    const std::int64_t minStallBytes_;
    const double stallWindow_;
    const ByteProgressHandler onProgress_;
    const ResponseCallback onResponse_;
    std::mutex mutex_;
    State state_;
};

}  // namespace sonavox
