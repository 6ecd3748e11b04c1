#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Network/ConnectionPool.hpp"
#include "platform/Network/URLRequest.hpp"
#include "platform/Network/URLResponse.hpp"
#include "platform/Network/URLSessionConfiguration.hpp"

struct curl_slist;

namespace platform::network {

enum class ResponseDisposition { allow, cancel };

namespace detail {

// One request over libcurl, driven to its end on the calling thread. The response head is
// handed over once, before any body byte (for a redirected request, the final one's); body
// chunks follow in order. An exception thrown by the receiver ends the transfer and comes
// back from `run` as its error. Redirections (301, 302, 303, 307, 308) are followed hop by hop,
// at most 16, within one resource time-out, to servers only and from an HTTPS hop never to plain
// HTTP: each hop decides its own proxy, so that a request to this machine goes direct and
// one to another host through the proxy wherever a redirection leads; a hop to another origin
// carries no Authorization or Cookie field.
class CurlTransfer {
public:
    class Receiver {
    public:
        virtual ~Receiver() = default;
        virtual ResponseDisposition receiveResponse(const URLResponse& response) = 0;
        // False ends the transfer with `cannotWriteToFile`.
        virtual bool receiveData(std::string_view chunk) = 0;
        // Called at least every `heartbeatInterval` while the transfer runs, also while
        // nothing arrives.
        virtual void heartbeat() {}
    };

    static constexpr std::chrono::milliseconds heartbeatInterval{100};

    // The transfer runs on handles of `connections`, which get them back at its end.
    CurlTransfer(const URLRequest& request, const URLSessionConfiguration& configuration, bool followsRedirections,
                 std::shared_ptr<ConnectionPool> connections);
    ~CurlTransfer();
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;

    // Returns the transport error, or null when a response arrived whole.
    std::exception_ptr run(Receiver& receiver);
    // Safe from any thread, also before or after `run`.
    void cancel();

private:
    static size_t onHeader(char* buffer, size_t size, size_t count, void* self);
    static size_t onData(char* buffer, size_t size, size_t count, void* self);
    // Points the transfer at one hop: its URL, method, header fields and proxy.
    void aim(const URL& url, bool post);
    // One hop; a redirection to follow is left in `redirect_` with no error.
    std::exception_ptr perform();
    bool deliverHead();
    // Runs a call into the receiver; an exception is kept for `run` and ends the transfer.
    template <typename Call>
    bool guarded(Call&& call);
    URLResponse currentHead();
    std::exception_ptr outcome(int curlResult);

    std::shared_ptr<ConnectionPool> connections_;
    CURL* easy_ = nullptr;
    CURLM* multi_ = nullptr;
    curl_slist* headerList_ = nullptr;
    URLRequest request_;
    URLSessionConfiguration configuration_;
    bool followsRedirections_;
    std::chrono::steady_clock::time_point deadline_;
    std::optional<URL> current_;
    std::optional<std::string> proxy_;
    // The Location of a redirection the current hop answered with, and its status.
    std::optional<std::string> redirect_;
    long redirectStatus_ = 0;
    std::string errorBuffer_;
    Receiver* receiver_ = nullptr;
    HTTPHeaders pendingHeaders_;
    bool inHTTPHead_ = false;
    bool headDelivered_ = false;
    bool refusedByReceiver_ = false;
    bool writeFailed_ = false;
    std::exception_ptr receiverError_;
    std::atomic<bool> cancelled_{false};
};

}  // namespace detail
}  // namespace platform::network
