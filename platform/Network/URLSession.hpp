#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "platform/Network/URLSessionDataTask.hpp"

namespace platform::network {

// Sends requests with one configuration. The blocking calls run the transfer on the calling
// thread and may be made from several threads at once; a stop request cancels them with
// `URLError::Code::cancelled`. Redirects are followed; a custom "Authorization" header is
// not sent on to another host.
class URLSession {
public:
    static std::shared_ptr<URLSession> make(URLSessionConfiguration configuration,
                                            std::shared_ptr<URLSessionDataDelegate> delegate = nullptr);
    // Waits for the data tasks still running.
    ~URLSession();

    const URLSessionConfiguration& configuration() const { return configuration_; }

    // The whole body in memory.
    std::pair<std::string, URLResponse> data(const URLRequest& request, std::stop_token stop = {}) const;
    // The body in a new temporary file, which then belongs to the caller.
    std::pair<std::filesystem::path, URLResponse> download(const URLRequest& request, std::stop_token stop = {}) const;

    // A suspended task reporting to the session's delegate.
    std::shared_ptr<URLSessionDataTask> dataTask(const URLRequest& request);
    // Waits for the data tasks already resumed to complete; the session makes no further tasks.
    void finishTasksAndInvalidate();

private:
    URLSession(URLSessionConfiguration configuration, std::shared_ptr<URLSessionDataDelegate> delegate);

    URLSessionConfiguration configuration_;
    std::shared_ptr<URLSessionDataDelegate> delegate_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<URLSessionDataTask>> tasks_;
    bool invalidated_ = false;
};

}  // namespace platform::network
