#pragma once

#include <mutex>
#include <vector>

typedef void CURL;
typedef void CURLM;

namespace platform::network::detail {

// The open connections of one session. libcurl keeps a transfer's connections, TLS sessions and
// name lookups in its handles: a session hands the handles of a finished transfer to the next one,
// which then reuses what is still open instead of connecting afresh. Safe from any thread.
class ConnectionPool {
public:
    struct Handles {
        CURL* easy = nullptr;
        CURLM* multi = nullptr;
    };

    ConnectionPool() = default;
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    // Handles of a finished transfer, their options reset, or new ones; throws
    // `std::runtime_error` when libcurl cannot make them.
    Handles take();
    // Keeps the handles for the next transfer; past a few idle ones they are closed.
    void give(Handles handles);

private:
    static constexpr std::size_t maximumIdle = 4;

    std::mutex mutex_;
    std::vector<Handles> idle_;
};

}  // namespace platform::network::detail
