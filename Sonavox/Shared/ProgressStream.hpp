#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace sonavox {

// A stream of progress fractions with an unbounded buffer: the producer never waits, the
// consumer blocks in `next()`. The stream ends normally or with the error that failed it.
// Copies of a stream share it.
class ProgressStream {
    struct State;

public:
    // The producer side. Ends the stream normally when destroyed without having ended it.
    class Continuation {
    public:
        Continuation(Continuation&&) noexcept = default;
        ~Continuation();

        // Values yielded after the end are dropped.
        void yield(double value) const;
        void finish(std::exception_ptr error = nullptr) const;

    private:
        friend class ProgressStream;
        explicit Continuation(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };

    static std::pair<ProgressStream, Continuation> makeStream();

    // The next value in order; nothing once the stream has ended normally. A stream that
    // failed gives its buffered values, then throws the error once, then gives nothing.
    std::optional<double> next() const;

    friend bool operator==(const ProgressStream& a, const ProgressStream& b) { return a.state_ == b.state_; }

private:
    explicit ProgressStream(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace sonavox
