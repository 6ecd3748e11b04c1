/*
 * Lends pairs of libcurl easy and multi handles to transfers and takes them back, so that a later
 * transfer can reuse connections still open.
 */
#include "platform/Network/ConnectionPool.hpp"

#include <curl/curl.h>

#include <stdexcept>

namespace platform::network::detail {

namespace {

// Both cleanup calls accept null, which take() relies on when only one handle could be made.
void close(ConnectionPool::Handles handles) {
    curl_multi_cleanup(handles.multi);
    curl_easy_cleanup(handles.easy);
}

}  // namespace

ConnectionPool::~ConnectionPool() {
    for (const auto& handles : idle_) close(handles);
}

ConnectionPool::Handles ConnectionPool::take() {
    {
        std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            const auto handles = idle_.back();
            idle_.pop_back();
            return handles;
        }
    }
    Handles handles{curl_easy_init(), curl_multi_init()};
    if (!handles.easy || !handles.multi) {
        close(handles);
        throw std::runtime_error("libcurl could not create a transfer");
    }
    return handles;
}

void ConnectionPool::give(Handles handles) {
    // The options go; open connections, TLS sessions and name lookups stay.
    curl_easy_reset(handles.easy);
    {
        std::lock_guard lock(mutex_);
        if (idle_.size() < maximumIdle) {
            idle_.push_back(handles);
            return;
        }
    }
    // Closed outside the lock, so that other threads do not wait while connections shut down.
    close(handles);
}

}  // namespace platform::network::detail
