#pragma once

#include <atomic>
#include <functional>
#include <stop_token>
#include <utility>

namespace platform::concurrency {

// A cancellation reaction that runs at most once however many paths ask for it: a stop requested
// on the token it watches, and explicit `fire()` calls from other owners (a `cancel()` of the
// object, a time-out). While it watches a token, a stop requested before it was made fires it at
// once, in the constructor.
class CancellationHandler {
public:
    CancellationHandler(std::stop_token stop, std::function<void()> onCancel)
        : onCancel_(std::move(onCancel)), callback_(std::move(stop), Fire{this}) {}
    CancellationHandler(const CancellationHandler&) = delete;
    CancellationHandler& operator=(const CancellationHandler&) = delete;

    // Runs the reaction unless it already ran or is running.
    void fire() {
        if (!fired_.exchange(true)) onCancel_();
    }
    bool hasFired() const { return fired_.load(); }

private:
    struct Fire {
        CancellationHandler* handler;
        void operator()() const { handler->fire(); }
    };

    std::atomic<bool> fired_{false};
    std::function<void()> onCancel_;
    // Last: it is unregistered (and a running reaction waited for) before the members above go.
    std::stop_callback<Fire> callback_;
};

// Runs `operation` with `onCancel` reacting, exactly once, to a stop requested on `stop` while the
// operation runs, or at once when one was requested before; returns the operation's result.
template <typename Operation>
auto withTaskCancellationHandler(std::stop_token stop, Operation operation, std::function<void()> onCancel) {
    CancellationHandler handler(std::move(stop), std::move(onCancel));
    return operation();
}

}  // namespace platform::concurrency
