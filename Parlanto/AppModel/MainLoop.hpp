#pragma once

#include <functional>
#include <memory>

#include "platform/Concurrency/MainActorExecutor.hpp"

namespace parlanto::app {

// A timer of the main loop; it stops when invalidated or when its last handle goes.
class MainTimer {
public:
    virtual ~MainTimer() = default;
    virtual void invalidate() = 0;
};

// The application's main thread as the model uses it: jobs posted to it, timers on it, and work
// handed to a background thread (calls into services that block). The application binds it to
// Qt's event loop; tests drive it by hand.
class MainLoop : public platform::concurrency::MainActorExecutor {
public:
    // Runs `job` on the main thread after `seconds`, and again every `seconds` when `repeats`.
    virtual std::shared_ptr<MainTimer> schedule(double seconds, bool repeats, std::function<void()> job) = 0;
    // Runs `job` off the main thread.
    virtual void runInBackground(std::function<void()> job) = 0;
};

}  // namespace parlanto::app
