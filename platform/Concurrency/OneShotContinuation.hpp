#pragma once

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

#include "platform/Concurrency/CancellationError.hpp"

namespace platform::concurrency {

// A completion that is resumed exactly once, with a value or an error, by whichever of its
// resumers comes first; later resumptions are ignored, so a release racing with a cancellation
// or a time-out is safe. Waiters block until it is resumed (a wait after the resumption returns at
// once), and a waiter's own stop resumes it with `CancellationError`. Copies share one completion.
template <typename T = void>
class OneShotContinuation {
public:
    OneShotContinuation() : state_(std::make_shared<State>()) {}

    // Returns whether this call resumed it.
    template <typename... Value>
    bool resume(Value&&... value) const {
        std::lock_guard lock(state_->mutex);
        if (state_->resumed) return false;
        if constexpr (!std::is_void_v<T>) state_->value.emplace(std::forward<Value>(value)...);
        return settle();
    }
    bool resume(std::exception_ptr error) const {
        std::lock_guard lock(state_->mutex);
        if (state_->resumed) return false;
        state_->error = std::move(error);
        return settle();
    }
    bool isResumed() const {
        std::lock_guard lock(state_->mutex);
        return state_->resumed;
    }

    // Blocks until resumed; returns the value or rethrows the error. A stop requested on `stop`
    // before that resumes the continuation with `CancellationError` for every waiter.
    T wait(std::stop_token stop = {}) const {
        {
            std::stop_callback cancel(stop, [this] { resume(std::make_exception_ptr(CancellationError())); });
            std::unique_lock lock(state_->mutex);
            state_->resumedSignal.wait(lock, [this] { return state_->resumed; });
        }
        if (state_->error) std::rethrow_exception(state_->error);
        if constexpr (!std::is_void_v<T>) return *state_->value;
    }

private:
    struct Empty {};
    struct State {
        std::mutex mutex;
        std::condition_variable resumedSignal;
        bool resumed = false;
        std::conditional_t<std::is_void_v<T>, Empty, std::optional<T>> value;
        std::exception_ptr error;
    };

    bool settle() const {
        state_->resumed = true;
        state_->resumedSignal.notify_all();
        return true;
    }

    std::shared_ptr<State> state_;
};

}  // namespace platform::concurrency
