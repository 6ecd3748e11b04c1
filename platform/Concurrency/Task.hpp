#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <type_traits>

namespace platform::concurrency {

// A handle to work running on its own thread, as an unstructured task of the original platform.
// The work gets a stop token and checks it where it can stop (cooperative cancellation); `cancel`
// requests the stop. Dropping every handle neither waits for nor stops the work, so owners of
// tasks that use their state cancel and wait for them before they go. Handles are cheap copies of
// one shared task.
template <typename T>
class Task {
public:
    using Body = std::function<T(std::stop_token)>;

    // Starts `body` on a new thread.
    static Task detached(Body body) {
        Task task;
        std::thread([state = task.state_, body = std::move(body)] { state->run(body); }).detach();
        return task;
    }

    void cancel() const { state_->stop.request_stop(); }
    bool isCancelled() const { return state_->stop.stop_requested(); }
    bool isFinished() const {
        std::lock_guard lock(state_->mutex);
        return state_->finished;
    }
    // Blocks until the work has ended, whatever its outcome.
    void wait() const {
        std::unique_lock lock(state_->mutex);
        state_->ended.wait(lock, [this] { return state_->finished; });
    }
    // Blocks until the work has ended; returns its result or rethrows its error.
    T value() const {
        wait();
        if (state_->error) std::rethrow_exception(state_->error);
        if constexpr (!std::is_void_v<T>) return *state_->result;
    }
    // Whether both handles refer to the same task.
    bool operator==(const Task& other) const { return state_ == other.state_; }

private:
    struct Empty {};
    struct State {
        std::stop_source stop;
        std::mutex mutex;
        std::condition_variable ended;
        bool finished = false;
        std::conditional_t<std::is_void_v<T>, Empty, std::optional<T>> result;
        std::exception_ptr error;

        void run(const Body& body) {
            try {
                if constexpr (std::is_void_v<T>) {
                    body(stop.get_token());
                } else {
                    auto value = body(stop.get_token());
                    std::lock_guard lock(mutex);
                    result.emplace(std::move(value));
                }
            } catch (...) {
                std::lock_guard lock(mutex);
                error = std::current_exception();
            }
            // Notify under the lock: a waiter may destroy the last handle as soon as it wakes.
            std::lock_guard lock(mutex);
            finished = true;
            ended.notify_all();
        }
    };

    Task() : state_(std::make_shared<State>()) {}

    std::shared_ptr<State> state_;
};

}  // namespace platform::concurrency
