#pragma once

#include <filesystem>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Network/URLSessionDataTask.hpp"

namespace platform::network {

// Sends requests with one configuration. The blocking calls run the transfer on the calling
// thread and may be made from several threads at once; a stop request cancels them with
// `URLError::Code::cancelled`. Redirects are followed unless the delegate refuses them; a custom
// "Authorization" header is not sent on to another host. The session owns the threads of its
// data tasks and joins them; it must not be destroyed from its delegate's callbacks.
class URLSession : public std::enable_shared_from_this<URLSession> {
public:
    static std::shared_ptr<URLSession> make(URLSessionConfiguration configuration,
                                            std::shared_ptr<URLSessionTaskDelegate> delegate = nullptr);
    // Waits for the data tasks still running.
    ~URLSession();

    const URLSessionConfiguration& configuration() const { return configuration_; }

    // The whole body in memory. A body that goes past `maximumBytes` ends the transfer as it
    // arrives, with `URLError::Code::dataLengthExceedsMaximum`.
    std::pair<std::string, URLResponse> data(const URLRequest& request, std::stop_token stop = {},
                                             std::optional<std::uint64_t> maximumBytes = std::nullopt) const;
    // The body in a new temporary file, which then belongs to the caller; bounded as `data` is.
    std::pair<std::filesystem::path, URLResponse> download(const URLRequest& request, std::stop_token stop = {},
                                                           std::optional<std::uint64_t> maximumBytes = std::nullopt) const;

    // The response head to `onResponse` before any body byte, then the body's chunks in order to
    // `onData`. An exception thrown by either ends the transfer at once (nothing more is read) and
    // comes back from here, as does a transport error.
    void stream(const URLRequest& request, const std::function<void(const URLResponse&)>& onResponse,
                const std::function<void(std::string_view)>& onData, std::stop_token stop = {}) const;

    // A suspended task reporting to the session's delegate, which must be a data delegate.
    std::shared_ptr<URLSessionDataTask> dataTask(const URLRequest& request);
    // Waits for the data tasks already resumed to complete; the session makes and starts no
    // further tasks. Called from a task's callback, it leaves that task to the destructor.
    void finishTasksAndInvalidate();

private:
    friend class URLSessionDataTask;

    struct TaskThread {
        std::shared_ptr<URLSessionDataTask> task;
        std::thread thread;
    };

    URLSession(URLSessionConfiguration configuration, std::shared_ptr<URLSessionTaskDelegate> delegate);
    bool followsRedirections() const { return !delegate_ || delegate_->followsHTTPRedirections(); }
    // Runs the transfer of one of this session's tasks on a thread of the session.
    void start(URLSessionDataTask& task);

    URLSessionConfiguration configuration_;
    std::shared_ptr<URLSessionTaskDelegate> delegate_;
    // Open connections, TLS sessions and name lookups, kept from one request to the next.
    std::shared_ptr<detail::ConnectionPool> connections_ = std::make_shared<detail::ConnectionPool>();
    std::mutex mutex_;
    std::vector<TaskThread> tasks_;
    bool invalidated_ = false;
};

}  // namespace platform::network
