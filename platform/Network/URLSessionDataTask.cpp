#include "platform/Network/URLSessionDataTask.hpp"

namespace platform::network {

class URLSessionDataTask::Forwarder : public detail::CurlTransfer::Receiver {
public:
    explicit Forwarder(URLSessionDataTask& task) : task_(task) {}

    ResponseDisposition receiveResponse(const URLResponse& response) override {
        return task_.delegate_->didReceiveResponse(task_, response);
    }

    bool receiveData(std::string_view chunk) override {
        task_.delegate_->didReceiveData(task_, chunk);
        return true;
    }

private:
    URLSessionDataTask& task_;
};

URLSessionDataTask::URLSessionDataTask(const URLRequest& request, const URLSessionConfiguration& configuration,
                                       std::shared_ptr<URLSessionDataDelegate> delegate)
    : transfer_(request, configuration), delegate_(std::move(delegate)) {}

URLSessionDataTask::~URLSessionDataTask() {
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

void URLSessionDataTask::resume() {
    std::lock_guard lock(mutex_);
    if (thread_.joinable()) return;
    thread_ = std::thread([this] { run(); });
}

void URLSessionDataTask::run() {
    Forwarder forwarder(*this);
    const auto error = transfer_.run(forwarder);
    // The delegate may let go of the last reference to this task while it completes.
    const auto delegate = delegate_;
    delegate->didComplete(*this, error);
}

void URLSessionDataTask::cancel() { transfer_.cancel(); }

void URLSessionDataTask::waitUntilFinished() {
    std::lock_guard lock(mutex_);
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

}  // namespace platform::network
