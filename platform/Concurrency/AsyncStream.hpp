#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace platform::concurrency {

// An unbounded stream of values from producers to consumers on any threads: the producer never
// waits, the consumer blocks in `next()`. The stream ends normally or with the error that failed
// it. Copies of a stream share it.
//
// The producer may set a termination handler: it runs once, outside the stream's lock, when the
// stream ends (finished normally or with an error), when a consumer's `next` is stopped, or when the
// last copy of the stream is gone.
template <typename T>
class AsyncStream {
    struct State {
        std::mutex mutex;
        std::condition_variable_any changed;
        std::deque<T> buffer;
        bool finished = false;
        std::exception_ptr error;
        bool terminated = false;
        std::function<void()> onTermination;

        // Ends the stream (later values are dropped) and runs the handler unless it already ran.
        void terminate() {
            std::function<void()> handler;
            {
                std::lock_guard lock(mutex);
                finished = true;
                if (terminated) return;
                terminated = true;
                handler = std::move(onTermination);
            }
            changed.notify_all();
            if (handler) handler();
        }
    };

    // Shared by the copies of one stream; the last one to go terminates it.
    struct Consumers {
        std::shared_ptr<State> state;
        ~Consumers() { state->terminate(); }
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
            state_->terminate();
        }
        bool isFinished() const {
            std::lock_guard lock(state_->mutex);
            return state_->finished;
        }
        // Runs at once when the stream has already terminated.
        void onTermination(std::function<void()> handler) const {
            {
                std::lock_guard lock(state_->mutex);
                if (!state_->terminated) {
                    state_->onTermination = std::move(handler);
                    return;
                }
            }
            if (handler) handler();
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
    std::optional<T> next() const { return next(std::stop_token()); }

    // The same, ending the stream when `stop` is requested: nothing more is given, buffered values
    // and an error included.
    std::optional<T> next(std::stop_token stop) const {
        const auto& state = consumers_->state;
        std::unique_lock lock(state->mutex);
        state->changed.wait(lock, stop, [&] { return !state->buffer.empty() || state->finished; });
        if (stop.stop_requested()) {
            state->buffer.clear();
            state->error = nullptr;
            lock.unlock();
            state->terminate();
            return std::nullopt;
        }
        if (!state->buffer.empty()) {
            T value = std::move(state->buffer.front());
            state->buffer.pop_front();
            return value;
        }
        if (auto error = std::exchange(state->error, nullptr)) std::rethrow_exception(error);
        return std::nullopt;
    }

    friend bool operator==(const AsyncStream& a, const AsyncStream& b) { return a.consumers_ == b.consumers_; }

private:
    explicit AsyncStream(std::shared_ptr<State> state) : consumers_(new Consumers{std::move(state)}) {}
    std::shared_ptr<Consumers> consumers_;
};

}  // namespace platform::concurrency
