#include "platform/Network/URLSessionDataTask.hpp"

#include <stdexcept>

#include "platform/Network/URLSession.hpp"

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

    void heartbeat() override { task_.delegate_->transferDidTick(task_); }

private:
    URLSessionDataTask& task_;
};

URLSessionDataTask::URLSessionDataTask(const URLRequest& request, const URLSessionConfiguration& configuration,
                                       std::shared_ptr<URLSessionDataDelegate> delegate,
                                       std::weak_ptr<URLSession> session,
                                       std::shared_ptr<detail::ConnectionPool> connections)
    : transfer_(request, configuration, delegate->followsHTTPRedirections(), std::move(connections)),
      delegate_(std::move(delegate)),
      session_(std::move(session)) {}

void URLSessionDataTask::resume() {
    const auto session = session_.lock();
    if (!session) throw std::logic_error("the task's session is gone");
    session->start(*this);
}

void URLSessionDataTask::run() {
    Forwarder forwarder(*this);
    delegate_->didComplete(*this, transfer_.run(forwarder));
}

void URLSessionDataTask::cancel() { transfer_.cancel(); }

}  // namespace platform::network
