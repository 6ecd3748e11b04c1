#pragma once

#include <exception>
#include <memory>
#include <string_view>

#include "platform/Network/CurlTransfer.hpp"
#include "platform/Network/URLSessionTaskDelegate.hpp"

namespace platform::network {

class URLSession;
class URLSessionDataTask;

// Receives the events of a session's data tasks, on the task's own thread: the response head
// once, before any body byte; the body's chunks in order; then exactly one completion.
class URLSessionDataDelegate : public URLSessionTaskDelegate {
public:
    virtual ResponseDisposition didReceiveResponse(URLSessionDataTask& task, const URLResponse& response) = 0;
    virtual void didReceiveData(URLSessionDataTask& task, std::string_view data) = 0;
    // `error` is null when the response arrived whole; a refused response head or a
    // cancellation completes with `URLError::Code::cancelled`; an exception thrown by another
    // callback of this delegate ends the transfer and completes with that exception.
    virtual void didComplete(URLSessionDataTask& task, std::exception_ptr error) = 0;
    // Called at least every `tickInterval` until the completion, also while nothing arrives.
    virtual void transferDidTick(URLSessionDataTask&) {}

    static constexpr auto tickInterval = detail::CurlTransfer::heartbeatInterval;
};

// One transfer of a session with a delegate. Once resumed it runs on a thread that its
// session owns and joins.
class URLSessionDataTask {
public:
    URLSessionDataTask(const URLRequest& request, const URLSessionConfiguration& configuration,
                       std::shared_ptr<URLSessionDataDelegate> delegate, std::weak_ptr<URLSession> session,
                       std::shared_ptr<detail::ConnectionPool> connections);
    URLSessionDataTask(const URLSessionDataTask&) = delete;
    URLSessionDataTask& operator=(const URLSessionDataTask&) = delete;

    // Starts the transfer; no effect when already started. Throws `std::logic_error` when the
    // session is gone or was invalidated.
    void resume();
    // Safe from any thread and at any time; a running transfer completes with `cancelled`,
    // one that was never resumed sends no events.
    void cancel();

private:
    friend class URLSession;
    class Forwarder;
    void run();

    detail::CurlTransfer transfer_;
    std::shared_ptr<URLSessionDataDelegate> delegate_;
    std::weak_ptr<URLSession> session_;
};

}  // namespace platform::network
