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
#include "platform/Concurrency/UptimeClock.hpp"
#include "platform/Network/URLSessionDataTask.hpp"

namespace sonavox {

// Moves the body of one response into a ".partial" file as it arrives, writing a 206 answer
// at the resume offset and starting over for any other 2xx; watches the transfer with a
// stall watchdog; ends in exactly one result for the waiting caller.
class StreamingDownloadDelegate : public platform::network::URLSessionDataDelegate,
                                  public std::enable_shared_from_this<StreamingDownloadDelegate> {
public:
    using ResponseCallback = std::function<void(const platform::network::URLResponse&)>;

    StreamingDownloadDelegate(std::filesystem::path destination, std::int64_t resumeOffset, std::string path,
                              std::int64_t minStallBytes, double stallWindow, ByteProgressHandler onProgress,
                              ResponseCallback onResponse,
                              const platform::concurrency::UptimeClock& clock = platform::concurrency::UptimeClock::system());
    ~StreamingDownloadDelegate() override;

    // Records the waiting caller and the task; the first stall window starts now.
    void attach(std::promise<platform::network::URLResponse> continuation,
                std::shared_ptr<platform::network::URLSessionDataTask> task);
    // The caller was cancelled, or writing failed: cancels the transfer, or the one about to
    // be attached.
    void cancel();
    // The watchdog: once a stall window has passed, cancels the transfer when fewer than
    // `minStallBytes` arrived within it, else starts the next window.
    void checkStall();

    platform::network::ResponseDisposition didReceiveResponse(platform::network::URLSessionDataTask& task,
                                                              const platform::network::URLResponse& response) override;
    void didReceiveData(platform::network::URLSessionDataTask& task, std::string_view data) override;
    void didComplete(platform::network::URLSessionDataTask& task, std::exception_ptr error) override;
    void transferDidTick(platform::network::URLSessionDataTask& task) override;

private:
    struct State {
        std::optional<std::promise<platform::network::URLResponse>> continuation;
        std::shared_ptr<platform::network::URLSessionDataTask> task;
        std::optional<platform::network::URLResponse> response;
        std::int64_t bytesWritten = 0;
        std::int64_t expectedTotal = -1;
        std::exception_ptr writeError;
        // A 206 answer whose "Content-Range" does not start at the resume offset.
        std::exception_ptr rangeError;
        bool finished = false;
        double windowStart = 0;
        std::int64_t bytesAtWindowStart = 0;
        bool stalled = false;
        bool cancelled = false;
    };

    bool watchdogEnabled() const { return minStallBytes_ >= 1 && stallWindow_ > 0; }

    const std::filesystem::path destination_;
    const std::int64_t resumeOffset_;
    const std::string path_;
    const std::int64_t minStallBytes_;
    const double stallWindow_;
    const ByteProgressHandler onProgress_;
    const ResponseCallback onResponse_;
    const platform::concurrency::UptimeClock& clock_;
    // The open ".partial" file, used by the transfer's callbacks only.
    int handle_ = -1;
    std::mutex mutex_;
    State state_;
};

}  // namespace sonavox
