#include "platform/Network/URLSession.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "platform/Foundation/FileDescriptor.hpp"
#include "platform/Network/URLError.hpp"

namespace platform::network {
namespace {

// Counts the body's bytes as they arrive and refuses the chunk that would take them past the limit.
class BodyLimit {
public:
    explicit BodyLimit(std::optional<std::uint64_t> maximumBytes) : maximumBytes_(maximumBytes) {}

    void admit(std::string_view chunk) {
        received_ += chunk.size();
        if (maximumBytes_ && received_ > *maximumBytes_) throw URLError(URLError::Code::dataLengthExceedsMaximum);
    }

private:
    std::optional<std::uint64_t> maximumBytes_;
    std::uint64_t received_ = 0;
};

class BodyCollector : public detail::CurlTransfer::Receiver {
public:
    explicit BodyCollector(std::optional<std::uint64_t> maximumBytes) : limit_(maximumBytes) {}

    ResponseDisposition receiveResponse(const URLResponse& response) override {
        this->response = response;
        return ResponseDisposition::allow;
    }
    bool receiveData(std::string_view chunk) override {
        limit_.admit(chunk);
        body.append(chunk);
        return true;
    }

    URLResponse response;
    std::string body;

private:
    BodyLimit limit_;
};

class FileWriter : public detail::CurlTransfer::Receiver {
public:
    FileWriter(int descriptor, std::optional<std::uint64_t> maximumBytes)
        : descriptor_(descriptor), limit_(maximumBytes) {}

    ResponseDisposition receiveResponse(const URLResponse& response) override {
        this->response = response;
        return ResponseDisposition::allow;
    }
    bool receiveData(std::string_view chunk) override {
        limit_.admit(chunk);
        return foundation::writeAll(descriptor_, chunk);
    }

    URLResponse response;

private:
    int descriptor_;
    BodyLimit limit_;
};

class StreamForwarder : public detail::CurlTransfer::Receiver {
public:
    StreamForwarder(const std::function<void(const URLResponse&)>& onResponse,
                    const std::function<void(std::string_view)>& onData)
        : onResponse_(onResponse), onData_(onData) {}

    ResponseDisposition receiveResponse(const URLResponse& response) override {
        onResponse_(response);
        return ResponseDisposition::allow;
    }
    bool receiveData(std::string_view chunk) override {
        onData_(chunk);
        return true;
    }

private:
    const std::function<void(const URLResponse&)>& onResponse_;
    const std::function<void(std::string_view)>& onData_;
};

std::exception_ptr perform(const URLRequest& request, const URLSessionConfiguration& configuration,
                           bool followsRedirections, const std::shared_ptr<detail::ConnectionPool>& connections,
                           detail::CurlTransfer::Receiver& receiver, std::stop_token stop) {
    detail::CurlTransfer transfer(request, configuration, followsRedirections, connections);
    std::stop_callback onStop(stop, [&] { transfer.cancel(); });
    return transfer.run(receiver);
}

}  // namespace

std::shared_ptr<URLSession> URLSession::make(URLSessionConfiguration configuration,
                                             std::shared_ptr<URLSessionTaskDelegate> delegate) {
    return std::shared_ptr<URLSession>(new URLSession(std::move(configuration), std::move(delegate)));
}

URLSession::URLSession(URLSessionConfiguration configuration, std::shared_ptr<URLSessionTaskDelegate> delegate)
    : configuration_(std::move(configuration)), delegate_(std::move(delegate)) {}

URLSession::~URLSession() { finishTasksAndInvalidate(); }

std::pair<std::string, URLResponse> URLSession::data(const URLRequest& request, std::stop_token stop,
                                                     std::optional<std::uint64_t> maximumBytes) const {
    BodyCollector collector(maximumBytes);
    if (const auto error = perform(request, configuration_, followsRedirections(), connections_, collector, stop)) {
        std::rethrow_exception(error);
    }
    return {std::move(collector.body), std::move(collector.response)};
}

void URLSession::stream(const URLRequest& request, const std::function<void(const URLResponse&)>& onResponse,
                        const std::function<void(std::string_view)>& onData, std::stop_token stop) const {
    StreamForwarder forwarder(onResponse, onData);
    if (const auto error = perform(request, configuration_, followsRedirections(), connections_, forwarder, stop)) {
        std::rethrow_exception(error);
    }
}

std::pair<std::filesystem::path, URLResponse> URLSession::download(const URLRequest& request, std::stop_token stop,
                                                                   std::optional<std::uint64_t> maximumBytes) const {
    std::string pattern = (std::filesystem::temp_directory_path() / "download-XXXXXX").string();
    const int descriptor = ::mkstemp(pattern.data());
    if (descriptor < 0) throw URLError(URLError::Code::cannotCreateFile);
    const std::filesystem::path file(pattern);
    FileWriter writer(descriptor, maximumBytes);
    auto error = perform(request, configuration_, followsRedirections(), connections_, writer, stop);
    if (::close(descriptor) != 0 && !error) error = std::make_exception_ptr(URLError(URLError::Code::cannotWriteToFile));
    if (error) {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
        std::rethrow_exception(error);
    }
    return {file, std::move(writer.response)};
}

std::shared_ptr<URLSessionDataTask> URLSession::dataTask(const URLRequest& request) {
    auto dataDelegate = std::dynamic_pointer_cast<URLSessionDataDelegate>(delegate_);
    if (!dataDelegate) throw std::logic_error("a data task needs a session with a data delegate");
    auto task = std::make_shared<URLSessionDataTask>(request, configuration_, std::move(dataDelegate), weak_from_this(),
                                                     connections_);
    std::lock_guard lock(mutex_);
    if (invalidated_) throw std::logic_error("the session was invalidated");
    tasks_.push_back({task, {}});
    return task;
}

void URLSession::start(URLSessionDataTask& task) {
    std::lock_guard lock(mutex_);
    if (invalidated_) throw std::logic_error("the session was invalidated");
    for (auto& entry : tasks_) {
        if (entry.task.get() != &task) continue;
        if (!entry.thread.joinable()) entry.thread = std::thread([&task] { task.run(); });
        return;
    }
}

void URLSession::finishTasksAndInvalidate() {
    std::vector<TaskThread> finishing;
    {
        std::lock_guard lock(mutex_);
        invalidated_ = true;
        const auto current = std::this_thread::get_id();
        for (auto& entry : tasks_) {
            if (entry.thread.get_id() != current) finishing.push_back(std::move(entry));
        }
        std::erase_if(tasks_, [](const TaskThread& entry) { return !entry.task; });
    }
    for (auto& entry : finishing) {
        if (entry.thread.joinable()) entry.thread.join();
    }
}

}  // namespace platform::network
