/*
 * Passes values from a producer to a blocking consumer through one state shared by both ends. The
 * continuation changes it under the mutex and then notifies; next() sleeps until there is a value
 * or the end. The first finish decides the outcome, and later yields and finishes are ignored.
 */
#include "Sonavox/Shared/ProgressStream.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace sonavox {

struct ProgressStream::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<double> buffer;
    bool finished = false;
    std::exception_ptr error;
};

std::pair<ProgressStream, ProgressStream::Continuation> ProgressStream::makeStream() {
    auto state = std::make_shared<State>();
    return {ProgressStream(state), Continuation(state)};
}

std::optional<double> ProgressStream::next() const {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return !state_->buffer.empty() || state_->finished; });
    // The buffer is drained before the end is reported, so values yielded before a failure still
    // arrive.
    if (!state_->buffer.empty()) {
        const double value = state_->buffer.front();
        state_->buffer.pop_front();
        return value;
    }
    // The error is taken out as it is thrown: it is raised once, and later calls return nothing.
    if (auto error = std::exchange(state_->error, nullptr)) std::rethrow_exception(error);
    return std::nullopt;
}

// Ends the stream when the producer goes away without finishing, so a consumer is not left
// waiting.
ProgressStream::Continuation::~Continuation() {
    if (state_) finish();
}

void ProgressStream::Continuation::yield(double value) const {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->finished) return;
        state_->buffer.push_back(value);
    }
    state_->changed.notify_all();
}

void ProgressStream::Continuation::finish(std::exception_ptr error) const {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->finished) return;
        state_->finished = true;
        state_->error = std::move(error);
    }
    state_->changed.notify_all();
}

}  // namespace sonavox
