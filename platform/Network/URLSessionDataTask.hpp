#pragma once

#include <exception>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/Network/CurlTransfer.hpp"

namespace platform::network {

class URLSessionDataTask;

// Receives the events of a session's data tasks, on the task's own thread: the response head
// once, before any body byte; the body's chunks in order; then exactly one completion.
class URLSessionDataDelegate {
public:
    virtual ~URLSessionDataDelegate() = default;
    virtual ResponseDisposition didReceiveResponse(URLSessionDataTask& task, const URLResponse& response) = 0;
    virtual void didReceiveData(URLSessionDataTask& task, std::string_view data) = 0;
    // `error` is null when the response arrived whole; a refused response head or a
    // cancellation completes with `URLError::Code::cancelled`.
    virtual void didComplete(URLSessionDataTask& task, std::exception_ptr error) = 0;
};

// One transfer of a session with a delegate. It runs on a thread of its own once resumed.
class URLSessionDataTask {
public:
    URLSessionDataTask(const URLRequest& request, const URLSessionConfiguration& configuration,
                       std::shared_ptr<URLSessionDataDelegate> delegate);
    // Waits for a running transfer, unless called from the transfer itself.
    ~URLSessionDataTask();
    URLSessionDataTask(const URLSessionDataTask&) = delete;
    URLSessionDataTask& operator=(const URLSessionDataTask&) = delete;

    void resume();
    // Safe from any thread and at any time; a running transfer completes with `cancelled`,
    // one that was never resumed sends no events.
    void cancel();

    // Returns once the task has sent its completion, or at once when it was never resumed.
    void waitUntilFinished();

private:
    class Forwarder;
    void run();

    detail::CurlTransfer transfer_;
    std::shared_ptr<URLSessionDataDelegate> delegate_;
    std::mutex mutex_;
    std::thread thread_;
};

}  // namespace platform::network
