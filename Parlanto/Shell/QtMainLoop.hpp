#pragma once

#include <QThreadPool>

#include "Parlanto/AppModel/MainLoop.hpp"

namespace parlanto::app {

// The model's main loop on Qt's event loop: posted jobs are queued events of the application
// object, timers are QTimers, background work runs on a pool of its own that is drained before
// the loop goes. Create it on the main thread.
class QtMainLoop : public MainLoop {
public:
    ~QtMainLoop() override;

    void post(std::function<void()> job) override;
    bool isMainThread() const override;
    std::shared_ptr<MainTimer> schedule(double seconds, bool repeats, std::function<void()> job) override;
    void runInBackground(std::function<void()> job) override;
    // Blocks until the background work has ended.
    void waitForBackground() { pool_.waitForDone(); }

private:
    QThreadPool pool_;
};

}  // namespace parlanto::app
