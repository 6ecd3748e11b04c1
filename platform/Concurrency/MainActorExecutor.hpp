#pragma once

#include <functional>
#include <future>
#include <memory>
#include <type_traits>

namespace platform::concurrency {

// The application's main thread as seen by code that never includes the user-interface toolkit:
// the application binds it to its event loop, tests to a `ManualExecutor` they drive by hand.
class MainActorExecutor {
public:
    virtual ~MainActorExecutor() = default;
    // Queues `job` to run on the main thread after the jobs already queued; never runs it inline.
    virtual void post(std::function<void()> job) = 0;
    // Whether the caller runs on the main thread.
    virtual bool isMainThread() const = 0;

    // Runs `body` on the main thread and returns its result or rethrows its error: inline when
    // called on the main thread, otherwise by posting it and blocking until it ran.
    template <typename Body>
    std::invoke_result_t<Body> run(Body body) {
        if (isMainThread()) return body();
        auto task = std::make_shared<std::packaged_task<std::invoke_result_t<Body>()>>(std::move(body));
        auto result = task->get_future();
        post([task] { (*task)(); });
        return result.get();
    }
};

}  // namespace platform::concurrency
