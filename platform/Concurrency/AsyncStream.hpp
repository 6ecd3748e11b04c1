#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace platform::concurrency {

// An unbounded stream of values from producers to consumers on any threads: the producer never
// waits, the consumer blocks in `next()`. The stream ends normally or with the error that failed
// it. Copies of a stream share it.
template <typename T>
class AsyncStream {
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<T> buffer;
        bool finished = false;
        std::exception_ptr error;
    };

public:
    // The producer side. Ends the stream normally when destroyed without having ended it.
    class Continuation {
    public:
        Continuation(Continuation&&) noexcept = default;
        Continuation& operator=(Continuation&& other) noexcept {
            if (this != &other) {
                if (state_) finish();
                state_ = std::move(other.state_);
            }
            return *this;
        }
        ~Continuation() {
            if (state_) finish();
        }

        // Values yielded after the end are dropped. Whether the value was buffered.
        bool yield(T value) const {
            {
                std::lock_guard lock(state_->mutex);
                if (state_->finished) return false;
                state_->buffer.push_back(std::move(value));
            }
            state_->changed.notify_all();
            return true;
        }
        void finish(std::exception_ptr error = nullptr) const {
            {
                std::lock_guard lock(state_->mutex);
                if (state_->finished) return;
                state_->finished = true;
                state_->error = std::move(error);
            }
            state_->changed.notify_all();
        }
        bool isFinished() const {
            std::lock_guard lock(state_->mutex);
            return state_->finished;
        }

    private:
        friend class AsyncStream;
        explicit Continuation(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };

    static std::pair<AsyncStream, Continuation> makeStream() {
        auto state = std::make_shared<State>();
        return {AsyncStream(state), Continuation(state)};
    }

    // The next value in order; nothing once the stream has ended normally. A stream that failed
    // gives its buffered values, then throws the error once, then gives nothing.
    std::optional<T> next() const {
        std::unique_lock lock(state_->mutex);
        state_->changed.wait(lock, [&] { return !state_->buffer.empty() || state_->finished; });
        if (!state_->buffer.empty()) {
            T value = std::move(state_->buffer.front());
            state_->buffer.pop_front();
            return value;
        }
        if (auto error = std::exchange(state_->error, nullptr)) std::rethrow_exception(error);
        return std::nullopt;
    }

    friend bool operator==(const AsyncStream& a, const AsyncStream& b) { return a.state_ == b.state_; }

private:
    explicit AsyncStream(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace platform::concurrency
