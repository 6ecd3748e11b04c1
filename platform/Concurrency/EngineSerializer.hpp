#pragma once

#include <mutex>
#include <stdexcept>
#include <utility>

namespace platform::concurrency {

// What an engine operation throws when a callback of the same engine calls it while the engine's
// own operation, which called the callback, still runs.
class ReentrantOperationError : public std::logic_error {
public:
    ReentrantOperationError();
};

// Runs an engine's stream operations (load, process, finish, reset, cleanup, settings) one at a
// time. The operation lock is held across model predictions, so a reset waits for the chunk in
// flight instead of being undone by it; quick reads and appends use the engine's own short state
// lock and never wait here. A thread that already runs an operation of this engine (its callback
// calling back in) gets `ReentrantOperationError` instead of a deadlock.
class EngineSerializer {
public:
    EngineSerializer() = default;
    EngineSerializer(const EngineSerializer&) = delete;
    EngineSerializer& operator=(const EngineSerializer&) = delete;

    template <typename Operation>
    decltype(auto) run(Operation&& operation) {
        const Hold hold(*this);
        return std::forward<Operation>(operation)();
    }

    // Whether the calling thread runs an operation of this engine right now.
    bool isRunningOnCurrentThread() const;

private:
    class Hold {
    public:
        explicit Hold(EngineSerializer& serializer);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        EngineSerializer& serializer_;
    };

    std::mutex mutex_;
};

}  // namespace platform::concurrency
